// The command-template encoder and its helpers on any template.
//
// Input: one byte (bit 0: the devices' week-number rollover), then the
// template, key=value lines ended by carriage returns.
// Checks: the encoder raises nothing and its error, when there is one, is
// our own; no command outgrows the encoder's bound; the helpers on the
// template's text raise nothing but our own errors, and taking values off a
// text never makes it longer.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "controller/uCodificadorComando.h"
#include "platform/Clock.h"
#include "support/FuzzSupport.h"

namespace norvex::fuzz {
namespace {

void CheckEncoder(std::string_view modelo, bool rollover) {
  TComandoCodificado codificado;
  try {
    codificado = CodificarComando(modelo, rollover);
  } catch (...) {
    Broken("the encoder raised");
  }
  if (codificado.Comando.size() > kTamanhoMaximoComando)
    Broken("a command of " + std::to_string(codificado.Comando.size()) + " bytes");
  if (codificado.Erro) {
    try {
      std::rethrow_exception(codificado.Erro);
    } catch (const Exception&) {
    } catch (...) {
      Broken("the encoder's error is none of ours");
    }
  }
}

void CheckHelpers(std::string_view modelo) {
  std::string texto(modelo);
  for (int linhas = 0; linhas < 64 && !texto.empty(); ++linhas) {
    const size_t antes = texto.size();
    std::string valor;
    RunsClean([&] { valor = ValorDoParametro(texto); });
    if (texto.size() > antes) Broken("a value taken made the text longer");
    TEscala escala;
    if (RunsClean([&] { escala = CalcularEscala(valor); })) {
      if (escala.B == 0) Broken("a scale that divides by zero");
      RunsClean([&] { (void)Arredondar(valor, escala, static_cast<int64_t>(valor.size()) - 3); });
    }
    RunsClean([&] { (void)ConverterHoraMinutos(valor); });
    RunsClean([&] { (void)ValorParaBytes(valor, static_cast<int32_t>(valor.size()) * 31 - 100); });
    RunsClean([&] { (void)CabecalhoComando(valor); });
    if (RemoverAcentos(valor).size() != valor.size()) Broken("folding accents changed the length");
    if (texto.size() == antes) break;  // the last line, read again and again
  }
}

}  // namespace
}  // namespace norvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvex;
  using namespace norvex::fuzz;
  if (size == 0) return 0;
  // Two-digit years are read around the installed clock's year.
  static ManualClock relogio{46188.5};  // 15/06/2026 12:00
  static ScopedClock instalado{relogio};
  const std::string_view modelo = Bytes(data + 1, size - 1);
  CheckEncoder(modelo, (data[0] & 1) != 0);
  CheckHelpers(modelo);
  return 0;
}
