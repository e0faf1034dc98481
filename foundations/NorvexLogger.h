#pragma once

// The logging component of the system. Each instance writes one daily text
// file of its own (Windows-1252, CR LF line ends) and, when asked, a short
// line into the host window's list of screen lines.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundations/LogLevel.h"
#include "platform/DateTime.h"
#include "platform/Format.h"

namespace norvex {

// The list of screen lines the host window shows; the window implements it.
// The logger touches it only on the main thread.
class ILinhasTela {
 public:
  virtual ~ILinhasTela() = default;
  virtual int Count() const = 0;
  virtual void Clear() = 0;
  virtual void Add(const std::string& linha) = 0;
};

class TNorvexLogger {
 public:
  // What the logger takes from its surroundings; an unset member takes the
  // process's own (the executable's folder, the product version). Tests
  // set them to write into folders of their choosing. Line times and file
  // days come from the installed clock (Now), so a test that installs a
  // clock of its own runs the days it chooses.
  struct Ambiente {
    std::optional<std::string> PastaExecutavel;  // with a trailing "/"
    std::optional<std::string> Versao;           // "a.b.c.d", or empty for none
  };

  TNorvexLogger();
  explicit TNorvexLogger(Ambiente ambiente);
  ~TNorvexLogger();
  TNorvexLogger(const TNorvexLogger&) = delete;
  TNorvexLogger& operator=(const TNorvexLogger&) = delete;

  // Properties. Every one of them may be read or changed from any thread
  // while others log; a new prefix or folder takes effect at the next line.
  int MaximoLinhasTela() const;
  void SetMaximoLinhasTela(int value);
  TLogLevel LogLevel() const;
  void SetLogLevel(TLogLevel value);
  std::string Prefixo() const;
  void SetPrefixo(std::string value);
  // Below the executable's folder. "\" becomes "/" and a trailing "/" is
  // added; the folder is created with its parents. An empty value is ignored.
  std::string Diretorio() const;
  void SetDiretorio(std::string value);
  // Kept for its meaning (the logger is used by several threads); the lock
  // is taken whatever its value, so a logger is always safe to share.
  bool MultiThread() const;
  void SetMultiThread(bool value);
  int MaximoDias() const;
  void SetMaximoDias(int value);
  bool MostrarMemoriaLivre() const;
  void SetMostrarMemoriaLivre(bool value);
  bool MostrarDataHora() const;
  void SetMostrarDataHora(bool value);
  // Not owned; nullptr for none.
  ILinhasTela* LinhasTela() const;
  void SetLinhasTela(ILinhasTela* value);

  // Holds the file only while a line is written, so that many loggers (one
  // per device) keep no descriptor each; the file is still reopened, and old
  // files purged, only every 100 lines and at a change of day or name.
  bool ArquivoSoNaEscrita() const;
  void SetArquivoSoNaEscrita(bool value);
  // Before a line, once IntervaloMs have passed since the last copy (on the
  // installed clock's ticks), takes Fonte's level; nullptr stops copying.
  void CopiarNivelDe(std::shared_ptr<const TNorvexLogger> Fonte, uint32_t IntervaloMs);

  // One message: the file gets TextoArquivo when it is not empty, else Msg;
  // the screen line (Tela, main thread only) always gets Msg.
  void Log(const std::string& Msg, bool Tela = false, const std::string& TextoArquivo = {},
           TLogLevel Nivel = stDebug);
  // Formats, then Log. A format error reaches the caller (EConvertError).
  void LogFmt(std::string_view Fmt, std::initializer_list<FormatArg> Args, bool Tela = false,
              TLogLevel Nivel = stDebug);
  void LogFmt(std::string_view Fmt, const FormatArgs& Args, bool Tela = false, TLogLevel Nivel = stDebug);

  // The exception line, always at stError. E may be nullptr.
  void LogErro(const std::exception* E, const std::string& Onde, bool Tela = false);
  // LogErro with the place taken from the calling thread's routine stack
  // (the routine below the top one when Anterior is set).
  void LogErroRotina(const std::exception* E, bool Tela = false, bool Anterior = false);

  // The routine pair: "-> " + name on entering, "<- " + name on leaving,
  // each at the outer indentation; lines in between are indented by " |".
  // An entry with Registrar false writes nothing; it only names the place.
  void IniciarRotina(const std::string& Nome, bool Tela = false, bool Registrar = true, TLogLevel Nivel = stDebug);
  void IniciarRotinaFmt(std::string_view Fmt, std::initializer_list<FormatArg> Args, bool Tela = false,
                        TLogLevel Nivel = stDebug);
  void IniciarRotinaFmt(std::string_view Fmt, const FormatArgs& Args, bool Tela = false, TLogLevel Nivel = stDebug);
  void FinalizarRotina(bool Tela = false, TLogLevel Nivel = stDebug);

 private:
  void EscreverCabecalho();
  void EscreverSeparador(bool Tela);
  void AbrirArquivo(TDateTime agora);
  void FecharArquivo();
  std::string NomeArquivoDia(TDateTime agora) const;
  // The purge of files older than MaximoDias; run by Log once it has let
  // go of the lock, on what a reopen noted under it.
  struct TPurga {
    std::string Pasta, Prefixo;
    int MaximoDias = 0;
    TDateTime Agora = 0;
  };
  static void ApagarArquivosAntigos(const TPurga& Purga);
  std::string Indentacao() const;
  std::string ObterVersaoArquivo(const std::string& NomeArquivo) const;
  void AplicarDiretorio(std::string value);
  bool Passa(TLogLevel nivel) const;
  void CopiarNivelSeDevido();
  bool Descartada(TLogLevel Nivel);
  // Takes the lock, writes the line, then purges what a reopen noted.
  void Escrever(const std::string& Msg, bool Tela, const std::string& TextoArquivo, TLogLevel Nivel);
  // Caller holds the lock.
  void EscreverLinha(const std::string& Msg, bool Tela, const std::string& TextoArquivo, TLogLevel Nivel);

  std::string pastaExecutavel_;
  std::optional<std::string> versao_;

  // One lock guards everything below but the atomics; it is re-entrant
  // because writing the header logs through Log again. A line below the
  // level takes no lock once the header is written.
  mutable std::recursive_mutex lock_;
  int maximoLinhasTela_ = 1000;
  std::atomic<TLogLevel> logLevel_{stDebug};
  std::string prefixo_ = "log_";
  std::string diretorio_ = "Logs";
  bool multiThread_ = false;
  int maximoDias_ = 60;
  bool mostrarMemoriaLivre_ = false;
  bool mostrarDataHora_ = true;
  ILinhasTela* linhasTela_ = nullptr;
  bool soNaEscrita_ = false;
  std::shared_ptr<const TNorvexLogger> fonteNivel_;
  uint32_t intervaloNivel_ = 0;
  std::atomic<bool> temFonteNivel_{false};
  std::atomic<uint64_t> proximaCopiaNivel_{0};  // ticks

  std::string pastaCompleta_;  // executable folder + Diretorio; empty until assigned
  int arquivo_ = -1;           // the open file's descriptor
  std::string nomeArquivo_;    // the day's file being written (open or not); empty before a reopen
  bool aberto_ = false;
  int contadorEscrita_ = 0;    // lines written since the last (re)open
  int profundidade_ = 0;       // indentation depth, shared by all threads
  std::atomic<bool> cabecalhoPendente_{true};
  std::optional<TPurga> purgaPendente_;  // noted by a reopen
  std::atomic<bool> destruindo_{false};
};

}  // namespace norvex
