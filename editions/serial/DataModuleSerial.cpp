#include "editions/serial/DataModuleSerial.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "contracts/device/DBDispositivos_Intf.h"
#include "editions/common/uDecodificacao.h"
#include "editions/common/unProcessar.h"
#include "editions/serial/uDecodificadorEstatisticos.h"
#include "editions/serial/uFuncoesDBD_Serial.h"
#include "foundations/ConstantesQuadrel.h"
#include "platform/DateTime.h"
#include "platform/FileSystemPath.h"
#include "platform/Format.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;
using contracts::device::ListaEstatisticosAVLS;
using contracts::device::TEstatisticoAVLS;

namespace {

const TTextosThreadSerial kTextosSerial{"TThreadSerial", kDispositivoSerial};

const TContagem kContagemAlarmes{
    "TThreadSerial.TransmitirAlarmes.ComandoTipoBaixa",
    "245",
    "TThreadSerial.TransmitirAlarmes.Mensagem = ",
    false,
    false,
    "TThreadSerial.TransmitirAlarmes.",
};

// The statistics download waits at most this many pauses for its parts.
constexpr int kEsperasValidar = 4;
constexpr uint32_t kPausaValidarMs = 500;

// A part of a text from a 1-based position, as the classic copy takes it:
// a start before the text counts from its first character.
std::string Copiar(const std::string& Texto, size_t Inicio, size_t Quantidade) {
  if (Inicio < 1) Inicio = 1;
  if (Inicio > Texto.size()) return {};
  return Texto.substr(Inicio - 1, Quantidade);
}

// The 1-based position of the first occurrence, 0 when there is none.
size_t Posicao(const std::string& Texto, std::string_view Procurado) {
  const size_t p = Texto.find(Procurado);
  return p == std::string::npos ? 0 : p + 1;
}

// [Log] Level of the configuration file as it stands. Every command's data
// module asks for it; the file is read again unless it is the file read last
// with the same identity, size and change times, so thousands of commands at
// once do not queue on the settings files' lock. A file whose times lay
// within kMargemTempoArquivoNs of the last read is read every time: a file
// system stamps with a coarse clock, so a write in that span might keep
// them.
constexpr int64_t kMargemTempoArquivoNs = 2'000'000'000;

std::string NivelLogArquivo(const std::string& Arquivo) {
  struct Leitura {
    std::string arquivo;
    bool existe = false;
    struct stat estado {};
    bool assentado = false;  // its times lay well before the read
    std::string nivel;
  };
  static std::mutex mutex;
  static Leitura ultima;

  const int64_t agoraNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  struct stat estado {};
  const bool existe = ::stat(FileSystemPath(Arquivo).c_str(), &estado) == 0;
  auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  auto mesmo = [&](const Leitura& l) {
    if (!l.assentado || l.arquivo != Arquivo || l.existe != existe) return false;
    if (!existe) return true;
    const struct stat& a = l.estado;
    return a.st_dev == estado.st_dev && a.st_ino == estado.st_ino && a.st_size == estado.st_size &&
           ns(a.st_mtim) == ns(estado.st_mtim) && ns(a.st_ctim) == ns(estado.st_ctim);
  };
  {
    std::lock_guard lock(mutex);
    if (mesmo(ultima)) return ultima.nivel;
  }
  Leitura nova;
  nova.arquivo = Arquivo;
  nova.existe = existe;
  nova.estado = estado;
  nova.assentado = !existe || std::max(ns(estado.st_mtim), ns(estado.st_ctim)) < agoraNs - kMargemTempoArquivoNs;
  nova.nivel = TIniFile(Arquivo).ReadString("Log", "Level", "");
  std::lock_guard lock(mutex);
  ultima = nova;
  return nova.nivel;
}

}  // namespace

// ------------------------------------------------------------------ TDMSerial

TDMSerial::TDMSerial(TNorvexLogger::Ambiente Ambiente, std::string ArquivoConfiguracao)
    : TDMDispositivo(std::move(Ambiente)), arquivoConfiguracao_(std::move(ArquivoConfiguracao)) {
  Logger()->SetLogLevel(stDebug);
  Logger()->SetDiretorio("Logs\\QuadrelCan\\");
}

void TDMSerial::DataModuleCreate() {
  const std::string nivel = NivelLogArquivo(arquivoConfiguracao_);
  if (nivel.empty() || nivel == "stError")
    Logger()->SetLogLevel(stError);
  else if (nivel == "stDebug")
    Logger()->SetLogLevel(stDebug);
  else if (nivel == "stWarning")
    Logger()->SetLogLevel(stWarning);
}

// ------------------------------------------------------------------ TThreadSerial

TClasseThread ClasseThreadSerial() {
  return [](const std::shared_ptr<TDMControleDispositivo>& Controle) -> std::shared_ptr<TThreadProcessador> {
    return MakeThread<TThreadSerial>(ControleComandos(Controle), Controle);
  };
}

TThreadSerial::TThreadSerial(std::shared_ptr<IControleComandos> Controle,
                             std::shared_ptr<TDMControleDispositivo> Principal)
    : TThreadSerialComum(std::move(Controle), std::move(Principal), kTextosSerial) {}

TClasseDataModule TThreadSerial::RetornaClasseDataModule() const {
  const std::string arquivo = Principal().Ambiente().ArquivoConfiguracao.value_or("");
  return [arquivo](const TNorvexLogger::Ambiente& Ambiente) -> std::unique_ptr<TDMDispositivo> {
    return std::make_unique<TDMSerial>(Ambiente, arquivo);
  };
}

void TThreadSerial::MontarComandoEdicao() {
  const std::string& identificador = IdentificadorComando();
  if (identificador == "244") {
    MontarComandoDataHora();
  } else if (identificador == "245" || identificador == "246") {
    TransmitirAlarmes();
  } else if (identificador == "256") {
    Logger()->Log("TThreadSerial.ProcessarComando - EnviarCG", false, {}, stDebug);
    EnviarCG();
  }
}

void TThreadSerial::MontarComandoDataHora() {
  const std::string& informacao = InformacaoAdicional();
  // After "Versao" and one separator; after "DataInicial" and one. A key
  // that is missing counts as position 0.
  const std::string versao = Copiar(informacao, Posicao(informacao, "Versao") + 7, 3);
  const std::string texto = Copiar(informacao, Posicao(informacao, "DataInicial") + 12, 19);
  // Day/month/year hours:minutes:seconds, the order of the process formats;
  // nothing process-wide is changed.
  const TDateTime dataInicial = StrToDateTime(texto);
  int ano, mes, dia, hora, minuto, segundo, ms;
  DecodeDateTime(dataInicial, ano, mes, dia, hora, minuto, segundo, ms);
  std::string data;
  if (versao > "h77")
    data = IntParaBytes1(hora) + IntParaBytes1(minuto) + IntParaBytes1(segundo) + IntParaBytes1(dia) +
           IntParaBytes1(mes) + IntParaBytes1(ano - 2000);
  else
    data = IntParaBytes1(hora + 1) + IntParaBytes1(dia) + IntParaBytes1(mes) + IntParaBytes1(ano - 2000);
  SetComando(Comando().substr(0, 2) + data);
}

void TThreadSerial::TransmitirAlarmes() { TransmitirContagem(kContagemAlarmes); }

void TThreadSerial::ProcessarResposta() {
  if (StatusFinal() == 0 && IdentificadorComando() == "244") ProcessarEstatistico();
  if (StatusFinal() == 0 && (IdentificadorComando() == "245" || IdentificadorComando() == "246")) ProcessarAlarme();
  TThreadProcessador::ProcessarResposta();
}

void TThreadSerial::ProcessarEstatistico() {
  const std::string serie = NumeroSerie();
  TNorvexLogger& log = *Logger();
  if (Cancelado()) {
    log.LogFmt("ProcessarEstatistico[%s] - Cancelar Acumular Estatistico : %s", {serie, IntToStr(CodigoComando())},
               true, stDebug);
    return;
  }
  log.IniciarRotina("ProcessarEstatistico", false, true, stDebug);
  TPassos passo(Logger(), Format("ProcessarEstatistico(Baixa)[%s].", {serie}));
  std::unique_ptr<ListaEstatisticosAVLS> lista;
  try {
    ReiniciarTimeOut();
    for (int espera = 0; espera < kEsperasValidar && !ValidarPacote(); ++espera) Pausar(kPausaValidarMs);
    // Other threads may still feed parts: a download found complete stays
    // complete, so the parts joined after the test are the whole of it.
    const bool valido = ValidarPacote();
    std::string dados;
    MontarPacote(dados);

    if (dados.empty() || !valido) {
      passo("Falha ao validar pacote");
    } else {
      lista = ListaEstatisticosAVLS::Create();
      ReiniciarTimeOut();
      const TContextoDecodificador contexto = ContextoDecodificador(Principal());
      const std::string tipo = BytesParaHexa(dados.substr(0, 1));
      if (tipo == "02" || tipo == "03") {
        passo("Processando tipo 02 ou 03.");
        size_t offset = 0;
        int n = 0;
        std::string_view bloco = dados;
        while (!bloco.empty()) {
          ++n;
          const std::string tipoRegistro = BytesParaHexa(bloco.substr(0, 1));
          size_t tamanho;
          if (tipoRegistro == "02") {
            tamanho = 80;
          } else if (tipoRegistro == "03") {
            tamanho = 96;
          } else {
            passo(std::string("Pacote descartado, falha na definição de tamanho de quebra."_ansi));
            break;
          }
          const std::string_view registro = bloco.substr(0, tamanho);
          std::unique_ptr<TEstatisticoAVLS> estatistico =
              ProcessarPontoEstatisticoParcial(contexto, serie, registro, tipoRegistro);
          if (!estatistico->Processado()) {
            passo(Format(std::string("Apontamento não processado, pacote descartado! Quebra(%d)"_ansi), {n}));
            lista->Clear();
            break;
          }
          lista->Add(std::move(estatistico));
          offset += registro.size();
          // A first 80-byte record followed by 96-byte ones fills a 96-byte slot.
          if (tamanho == 80 && n == 1 && dados.size() > 96 && static_cast<unsigned char>(dados[96]) == 0x03 &&
              (dados.size() - 96) % 48 == 0)
            offset += 16;
          bloco = offset < dados.size() ? std::string_view(dados).substr(offset) : std::string_view();
        }
        if (lista->GetCount() > 0) {
          passo("Enviando para InformarDadosEstatisticos");
          InformarDadosEstatisticos(Principal().Gerente(), *lista, serie, kDispositivoSerial, kIdentificadorTecnologia, true);
        } else {
          passo(std::string("Não encontrado nenhum comando no pacote."_ansi));
        }
      } else {
        // 64-byte records after a 5-byte header whose bytes 3-4 give their length.
        const std::string_view resto = std::string_view(dados).substr(std::min<size_t>(5, dados.size()));
        // Shorter than its header: the bytes left (none) are refused as any short field is.
        const int32_t tamanhoRegistros =
            BytesParaInt(std::string_view(dados).substr(std::min<size_t>(2, dados.size()), 2));
        if (tamanhoRegistros % 64 != 0) {
          passo("Quebra de pacotes incorreta, pacote descartado! (64)");
        } else {
          const int32_t quantidade = tamanhoRegistros / 64;
          for (int32_t i = 0; i < quantidade; ++i) {
            const size_t inicio = static_cast<size_t>(i) * 64;
            const std::string_view bloco = inicio < resto.size() ? resto.substr(inicio, 64) : std::string_view();
            if (bloco.empty()) {
              passo("Pacote incompleto, pacote descartado! (64)");
              lista->Clear();
              break;
            }
            std::unique_ptr<TEstatisticoAVLS> estatistico = ProcessarPontoEstatistico(contexto, serie, bloco);
            if (!estatistico->Processado()) {
              passo(std::string("Apontamento não processado, pacote descartado! (64)"_ansi));
              lista->Clear();
              break;
            }
            lista->Add(std::move(estatistico));
          }
          if (lista->GetCount() > 0)
            InformarDadosEstatisticos(Principal().Gerente(), *lista, serie, kDispositivoSerial, kIdentificadorTecnologia, true);
        }
      }
    }
  } catch (...) {
    LogarExcecao(log, std::current_exception(), "ProcessarEstatistico - Dipositivo: " + serie, true);
  }
  if (lista) lista->Clear();
  log.FinalizarRotina(false, stDebug);
}

}  // namespace norvex
