/*
 * Turns a command template into the bytes of a device command. The template is consumed from the
 * front, one line per ValorDoParametro call: first the retry interval and the field count, then
 * five lines per field, whose type decides which helper makes its bytes. Values are found by
 * position and not by key, so the order of the reads is the format itself. A failure inside the
 * field loop is kept in the result instead of being raised, beside the bytes of the fields already
 * finished.
 */
#include "controller/uCodificadorComando.h"

#include <array>
#include <limits>

#include "foundations/ConstantesQuadrel.h"
#include "foundations/FuncoesComuns.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;

namespace {

// The retry interval when the first line is no time: two minutes.
constexpr TDateTime kIntervaloPadrao = 1.0 / 720.0;

// Tested on the 64-bit value before it is narrowed; casting first would wrap and hide the
// overflow.
constexpr bool Cabe32(int64_t valor) {
  return valor >= std::numeric_limits<int32_t>::min() && valor <= std::numeric_limits<int32_t>::max();
}

// Built on the first call and shared afterwards. Each byte starts out mapped to itself and the
// accented letters are then overwritten, so only those change.
const std::array<unsigned char, 256>& TabelaAcentos() {
  static const std::array<unsigned char, 256> tabela = [] {
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
    constexpr std::string_view de = "àâêôûãõáéíóúçüÀÂÊÔÛÃÕÁÉÍÓÚÇÜ"_ansi;
    constexpr std::string_view para = "aaeouaoaeioucuAAEOUAOAEIOUCU";
    // The letters pair up by position, which needs one byte per accented letter; a UTF-8 literal
    // would be longer and fail here.
    static_assert(de.size() == para.size());
    for (size_t i = 0; i < de.size(); ++i)
      t[static_cast<unsigned char>(de[i])] = static_cast<unsigned char>(para[i]);
    return t;
  }();
  return tabela;
}

[[noreturn]] void ComandoGrandeDemais() {
  throw EConvertError(Format("Comando de mais de %d bytes", {static_cast<int64_t>(kTamanhoMaximoComando)}));
}

}  // namespace

std::string ValorDoParametro(std::string& Texto) {
  const size_t cr = Texto.find('\r');
  const size_t igual = Texto.find('=');
  // Texto is not shortened here, so an unterminated last line comes back on every later call:
  // "a=5\rb=6" gives 5, then 6, then 6 again.
  if (cr == std::string::npos) return Texto.substr(igual == std::string::npos ? 0 : igual + 1);
  std::string valor;
  if (igual == std::string::npos)
    valor = Texto.substr(0, cr);
  else if (igual < cr)
    valor = Texto.substr(igual + 1, cr - igual - 1);
  Texto.erase(0, cr + 1);
  return valor;
}

TEscala CalcularEscala(std::string_view Texto) {
  TEscala escala;
  const size_t p = Texto.find(':');
  if (p == std::string_view::npos) {
    escala.B = StrToIntDef(Texto.substr(0, 9), 1);
  } else {
    escala.A = StrToIntDef(Texto.substr(0, p), 1);
    escala.B = StrToIntDef(Texto.substr(p + 1, 9), 1);
  }
  if (escala.B == 0) throw EZeroDivide("Floating point division by zero");
  return escala;
}

int32_t Arredondar(std::string_view Texto, const TEscala& Escala, int64_t Valor) {
  // |A| and |Valor| stay within 32 bits, so the product fits in 64.
  const int64_t n = Escala.A * Valor;
  const int64_t d = Escala.B;
  // Integer division cuts towards zero, so a remainder needs a step on one side only. Scale 1:3
  // with value 10 gives q = 3, r = 1: "P" keeps 3, other texts give 4. Scale -1:3 gives q = -3:
  // "P" steps to -4, other texts keep -3.
  int64_t q = n / d;
  const int64_t r = n % d;
  const bool negativo = (r < 0) != (d < 0);
  if (r != 0) {
    if (Texto == "P") {
      if (negativo) --q;
    } else if (!negativo) {
      ++q;
    }
  }
  if (!Cabe32(q))
    throw EConvertError(Format("Escala %d:%d de %d fora de 32 bits", {Escala.A, Escala.B, Valor}));
  return static_cast<int32_t>(q);
}

std::string ConverterHoraMinutos(std::string_view Valor) {
  const size_t p = Valor.find(':');
  if (p == std::string_view::npos) return std::string(Valor);
  // The hours are widened before the multiplication, so a huge hour count reaches the range test
  // instead of overflowing.
  const int64_t minutos = int64_t{StrToInt(Valor.substr(0, p))} * 60 + StrToInt(Valor.substr(p + 1, 2));
  if (!Cabe32(minutos)) throw EConvertError(QuotedText(Valor) + " is not a valid integer value");
  return IntToStr(minutos);
}

std::string ValorParaBytes(std::string_view Tipo, int32_t Valor) {
  return Tipo == "B" ? IntParaBytes1(Valor) : IntParaBytes2(Valor);
}

std::string CabecalhoComando(std::string_view Valor) {
  if (Valor.empty()) throw EConvertError(std::string("Cabeçalho de comando vazio"_ansi));
  return std::string(1, Valor[0]) + TextoParaByte(Valor.substr(1));
}

std::string RemoverAcentos(std::string_view Texto) {
  const auto& tabela = TabelaAcentos();
  std::string resultado(Texto);
  for (char& c : resultado) c = static_cast<char>(tabela[static_cast<unsigned char>(c)]);
  return resultado;
}

TComandoCodificado CodificarComando(std::string_view Parametros, bool WeekNumberRollover) {
  TComandoCodificado resultado;
  std::string texto(Parametros);

  TDateTime intervalo = 0;
  resultado.IntervaloReconexao = TryStrToTime(ValorDoParametro(texto), intervalo) ? intervalo : kIntervaloPadrao;
  // A count that is no number, or is below 1, skips the loop and gives an empty Comando without an
  // Erro.
  const int32_t campos = StrToIntDef(ValorDoParametro(texto), 0);

  std::string& comando = resultado.Comando;
  // The size is tested before the piece is added, so Comando stays within the limit and holds
  // whole pieces only.
  auto acrescentar = [&comando](const std::string& peca) {
    if (comando.size() + peca.size() > kTamanhoMaximoComando) ComandoGrandeDemais();
    comando += peca;
  };

  try {
    for (int32_t campo = 0; campo < campos; ++campo) {
      // Once the template is used up, every further line is its last one
      // again, so every further field repeats this one.
      const bool esgotado = texto.find('\r') == std::string::npos;
      const size_t tamanhoAntes = comando.size();

      // Each read removes a line, so the five stay separate statements in template order; as
      // arguments of one call their order would not be fixed.
      const std::string escala = ValorDoParametro(texto);
      const std::string arredondamento = ValorDoParametro(texto);
      const int32_t tamanho = StrToIntDef(ValorDoParametro(texto), 0);
      const std::string tipo = Trim(ValorDoParametro(texto));
      const std::string valor = ValorDoParametro(texto);

      if (tipo == "S") {
        // An empty command, not the field's index, marks the header: earlier fields that added
        // nothing leave it to this one.
        if (comando.empty()) {
          acrescentar(CabecalhoComando(valor));
        } else if (tamanho >= 2) {
          const std::string aparado = Trim(valor);
          std::string peca = IntParaBytes1(static_cast<int32_t>(std::min<size_t>(aparado.size(), INT32_MAX)));
          peca += RemoverAcentos(std::string_view(aparado).substr(0, static_cast<size_t>(tamanho)));
          acrescentar(peca);
        } else {
          if (valor.empty()) throw EConvertError("Campo de texto vazio");
          acrescentar(valor.substr(0, 1));
        }
      } else if (tipo == "B" || tipo == "W") {
        int32_t v = 0;
        // Text without ":" that is no number, or a negative value, is sent as 255. A malformed
        // "h:mm" raises in ConverterHoraMinutos instead and ends the encoding.
        if (TryStrToInt(ConverterHoraMinutos(valor), v) && v >= 0)
          acrescentar(ValorParaBytes(tipo, Arredondar(arredondamento, CalcularEscala(escala), v)));
        else
          acrescentar(ValorParaBytes(tipo, 255));
      } else if (tipo == "N") {
        // Refuses an oversized length before TextoParaBCD gets it. The test for a positive length
        // comes first because a negative one would become huge in the cast.
        if (tamanho > 0 && comando.size() + static_cast<size_t>(tamanho) > kTamanhoMaximoComando)
          ComandoGrandeDemais();
        acrescentar(TextoParaBCD(valor, tamanho));
      } else if (tipo == "DH") {
        TDateTime dataHora = 0;
        if (!TryStrToDateTime(valor, dataHora)) dataHora = 0;
        if (WeekNumberRollover) AplicarWeekNumberRollover(dataHora);
        int ano, mes, dia, hora, minuto, segundo, ms;
        DecodeDateTime(dataHora, ano, mes, dia, hora, minuto, segundo, ms);
        // 15 March 2024, 14:30 goes out as 14, 30, 15, 3, 24; the seconds are dropped.
        acrescentar(IntParaBytes1(hora) + IntParaBytes1(minuto) + IntParaBytes1(dia) + IntParaBytes1(mes) +
                    IntParaBytes1(ano - 2000));
      }
      // With the template used up, a field that added nothing would repeat unchanged, so a huge
      // field count ends here rather than looping on.
      if (esgotado && comando.size() == tamanhoAntes) break;
    }
  } catch (...) {
    resultado.Erro = std::current_exception();
  }
  return resultado;
}

}  // namespace norvex
