#include "editions/common/uThreadSerialComum.h"

#include <algorithm>

#include "contracts/device/DBDispositivos_Intf.h"
#include "controller/uCodificadorComando.h"
#include "controller/uFuncoesDBD.h"
#include "editions/common/uDecodificacao.h"
#include "editions/common/uDecodificadorAlarmes.h"
#include "editions/common/unProcessar.h"
#include "foundations/ConstantesQuadrel.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace norvex {

namespace {

// The mask bits: bit b in byte 8 - (b div 8) of eight (1-based), value
// 2^(b mod 8), so the eight bytes are one 64-bit number written most
// significant byte first.
std::string Mascara(std::string& Texto) {
  std::string mascara(8, '\0');
  auto ligar = [&mascara](int32_t bit) {
    const size_t byte = 7 - static_cast<size_t>(bit / 8);
    mascara[byte] = static_cast<char>(static_cast<unsigned char>(mascara[byte]) | (1u << (bit % 8)));
  };
  const int32_t quantidade = StrToIntDef(ValorDoParametro(Texto), 0);
  if (quantidade == -1) return std::string(8, '\xFF');
  for (int32_t i = 0; i < quantidade; ++i) {
    // Once the text is used up every further value is its last one again,
    // which sets the same bit: one more round changes nothing.
    const bool esgotado = Texto.find('\r') == std::string::npos;
    const int32_t bit = StrToIntDef(ValorDoParametro(Texto), -1);
    if (bit >= 0 && bit <= 63) ligar(bit);
    if (esgotado) break;
  }
  return mascara;
}

}  // namespace

TThreadSerialComum::TThreadSerialComum(std::shared_ptr<IControleComandos> Controle,
                                       std::shared_ptr<TDMControleDispositivo> Principal, TTextosThreadSerial Textos)
    : TThreadProcessador(std::move(Controle)), principal_(std::move(Principal)), textos_(std::move(Textos)) {}

void TThreadSerialComum::ProcessarComando() {
  const std::string identificador = IdentificadorComando();
  if (identificador.empty() || identificador == "PRG") {
    SetComando(Parametros());
    return;
  }
  try {
    Logger()->Log(textos_.Classe + ".ProcessarComando - inherited", false, {}, stDebug);
    TThreadProcessador::ProcessarComando();
    MontarComandoEdicao();
  } catch (...) {
    LogarExcecao(*Logger(), std::current_exception(),
                 textos_.Classe + ".ProcessarComando.IdentificadorComando=" + identificador, true);
    // What could not be built is not written.
    MarcarFalhaMontagem();
  }
}

void TThreadSerialComum::MontarMascaraBits(std::string Texto) {
  MascarasCG_.assign(kTamanhoMascaras, '\0');
  MascarasCG_.replace(0, 8, Mascara(Texto));
  MascarasCG_.replace(8, 8, Mascara(Texto));
}

void TThreadSerialComum::EnviarCG() {
  Logger()->Log(textos_.Classe + ".EnviarCG - Montando CG", false, {}, stDebug);
  CG_.assign(kTamanhoCG, '\xFF');  // the unset value of the devices' tables
  // Only positions 0 to 199 exist: every other byte of a field is dropped.
  auto gravar = [this](int64_t posicao, char byte) {
    if (posicao >= 0 && posicao < kTamanhoCG) CG_[static_cast<size_t>(posicao)] = byte;
  };
  std::string texto = InformacaoAdicional();
  const int32_t campos = StrToIntDef(ValorDoParametro(texto), 0);
  for (int32_t campo = 0; campo < campos; ++campo) {
    // Once the template is used up every further line is its last one
    // again, so every further field repeats this one.
    const bool esgotado = texto.find('\r') == std::string::npos;
    const int64_t posicao = StrToInt(ValorDoParametro(texto));
    if (posicao >= kTamanhoCG) {
      // The next line is the next field's position.
      if (esgotado) break;
      continue;
    }
    const std::string tipo = ValorDoParametro(texto);
    const std::string escala = ValorDoParametro(texto);
    const std::string arredondamento = ValorDoParametro(texto);
    const int32_t tamanho = StrToInt(ValorDoParametro(texto));
    std::string valor = ValorDoParametro(texto);

    if (tipo == "N") {
      if (!valor.empty()) {
        // The field is its digits, then $FF up to its size; only the part
        // that lands in the table is made, whatever size it asks for.
        const int32_t largura = static_cast<size_t>(std::max(tamanho, 0)) <= valor.size()
                                    ? tamanho
                                    : static_cast<int32_t>(valor.size());
        const std::string bcd = TextoParaBCD(valor, largura);
        const int64_t primeiro = std::max<int64_t>(0, -posicao);
        const int64_t fim = std::min<int64_t>(tamanho, kTamanhoCG - posicao);
        for (int64_t i = primeiro; i < fim; ++i)
          gravar(posicao + i, i < static_cast<int64_t>(bcd.size()) ? bcd[static_cast<size_t>(i)] : '\xFF');
      }
    } else if (tipo == "S") {
      const size_t quantos = std::min(valor.size(), static_cast<size_t>(std::max(tamanho, 0)));
      for (size_t i = 0; i < quantos; ++i) gravar(posicao + static_cast<int64_t>(i), valor[i]);
    } else if (tipo == "B" || tipo == "W") {
      valor = ConverterHoraMinutos(valor);
      int32_t v = 0;
      int32_t arredondado = 255;
      if (TryStrToInt(valor, v) && v >= 0) arredondado = Arredondar(arredondamento, CalcularEscala(escala), v);
      if (tipo == "B") {
        gravar(posicao, IntParaBytes1(arredondado)[0]);
      } else if (tamanho > 0) {
        // More than four bytes are asked of a four-byte value: its four.
        const std::string bytes = tamanho <= 2 ? IntParaBytes2(arredondado) : IntParaBytes4(arredondado);
        const size_t quantos = std::min(bytes.size(), static_cast<size_t>(tamanho));
        for (size_t i = 0; i < quantos; ++i) gravar(posicao + static_cast<int64_t>(i), bytes[i]);
      }
    } else {
      gravar(posicao, TextoParaByte(valor)[0]);
    }
    if (esgotado) break;
  }

  MontarMascaraBits(texto);
  CG_.replace(80, kTamanhoMascaras, MascarasCG_);
  SetComando(Comando() + IntParaBytes2(kTamanhoCG) + CG_);
}

void TThreadSerialComum::TransmitirContagem(const TContagem& Contagem) {
  std::string passo;
  try {
    passo = Contagem.PassoTipoBaixa;
    if (IdentificadorComando() == Contagem.ComandoTipoBaixa) SetTipoBaixa(true);
    const std::string texto = Trim(InformacaoAdicional());
    passo = Contagem.PassoMensagem + texto;
    if (texto.empty()) {
      SetComando({});
      if (Contagem.VazioLimpaTipoBaixa) SetTipoBaixa(false);
      return;
    }
    passo = Format("ValorDoParametro(%s)", {texto});
    std::string linhas = texto;
    const std::string valor = ValorDoParametro(linhas);
    passo = "Mensagem := " + valor;
    std::string mensagem;
    if (Contagem.ConverterNoPassoValor) mensagem = IntParaBytes2(StrToInt(valor));
    passo = "Comando := Comando + Mensagem";
    if (!Contagem.ConverterNoPassoValor) mensagem = IntParaBytes2(StrToInt(valor));
    SetComando(Comando().substr(0, 2) + mensagem);
  } catch (...) {
    SetComando({});
    LogarExcecao(*Logger(), std::current_exception(), Contagem.LocalErro + passo, true);
  }
}

void TThreadSerialComum::ProcessarAlarme() {
  ProcessarBaixa("ProcessarAlarme", [this](const std::string& Dados, TPassos& Passo) {
    const std::string serie = NumeroSerie();
    const std::unique_ptr<contracts::device::Lista_AlarmesV2> lista =
        ProcessarAlarmeV2(ContextoDecodificador(Principal()), serie, std::string("[\x67\0\0", 4) + Dados);
    Passo("Lista Alarmes = " + IntToStr(lista->GetCount()));
    InserirBaixaAlarmes(Principal().Gerente(), serie, kIdentificadorTecnologia, textos_.IdentificadorDispositivo,
                        *lista, "", TipoBaixa());
  });
}

void TThreadSerialComum::ProcessarBaixa(const std::string& Nome,
                                        const std::function<void(const std::string& Dados, TPassos& Passo)>& Enviar) {
  if (Cancelado()) return;
  const std::string serie = NumeroSerie();
  TNorvexLogger& log = *Logger();
  log.IniciarRotina(Format("%s[%s]", {Nome, serie}), false, true, stDebug);
  TPassos passo(Logger(), Format("%s[%s].", {Nome, serie}));
  try {
    ReiniciarTimeOut();
    std::string retorno;
    const bool completo = ProcessarPacote(retorno);
    if (retorno.empty() || !completo) {
      passo("(Retorno <> EmptyStr) and (ProcessarPacote) - " + BytesParaHexa(retorno));
    } else {
      passo(Nome + " = " + BytesParaHexa(retorno));
      Enviar(retorno, passo);
    }
  } catch (...) {
    const std::exception_ptr erro = std::current_exception();
    try {
      CriarDataModule();
      LogarExcecao(*DMDispositivo()->Logger(), erro, passo.Atual(), true);
    } catch (...) {
      // The device's own log could not be made; the main one still gets the line.
    }
    // Both downloads name this place "ProcessarAlarme".
    LogarExcecao(log, erro, textos_.Classe + ".ProcessarAlarme." + passo.Atual(), true);
  }
  log.FinalizarRotina(false, stDebug);
}

}  // namespace norvex
