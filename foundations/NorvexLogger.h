#pragma once

// The logging component of the system. Each instance writes one daily text
// file of its own (Windows-1252, CR LF line ends) and, when asked, a short
// line into the host window's list of screen lines.
//
// Many threads share one logger: each formats its line (time stamp,
// indentation) on its own and appends it to the logger's pending lines
// under a short lock, and goes on at once. One writer thread of the process
// drains the pending lines of every logger, with one write per run of lines
// of one file, as soon as they come. A caller waits only when its logger
// already holds kLimiteBytesPendentes bytes that the file has not taken
// (the disk cannot keep up), so memory stays bounded and nothing is
// dropped. The exception line waits (bounded) until it is in its file, so
// what led to an error is there before the error's handler goes on; the
// crash reporter and the process's exit wait (bounded) for every pending
// line, and a logger's destructor writes what it still holds.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // the screen line (Tela, main thread only) always gets Msg. A CR or LF
  // inside the text is written as "<CR>" or "<LF>": a message is one line.
  void Log(const std::string& Msg, bool Tela = false, const std::string& TextoArquivo = {},
           TLogLevel Nivel = stDebug);
  // Formats, then Log. A format error reaches the caller (EConvertError).
  void LogFmt(std::string_view Fmt, std::initializer_list<FormatArg> Args, bool Tela = false,
              TLogLevel Nivel = stDebug);
  void LogFmt(std::string_view Fmt, const FormatArgs& Args, bool Tela = false, TLogLevel Nivel = stDebug);

  // True when a line of Nivel would be dropped here and now (below the
  // level, the header written): a caller may then spare building its text.
  bool Descarta(TLogLevel Nivel) { return Descartada(Nivel); }

  // The exception line, always at stError. E may be nullptr.
  void LogErro(const std::exception* E, const std::string& Onde, bool Tela = false);
  // LogErro with the place taken from the calling thread's routine stack
  // (the routine below the top one when Anterior is set).
  void LogErroRotina(const std::exception* E, bool Tela = false, bool Anterior = false);

  // The routine pair: "-> " + name on entering, "<- " + name on leaving,
  // each at the outer indentation; lines in between are indented by " |".
  // An entry with Registrar false writes nothing; it only names the place.
  // A line the level leaves out is not made (a name may be long).
  void IniciarRotina(std::string Nome, bool Tela = false, bool Registrar = true, TLogLevel Nivel = stDebug);
  void IniciarRotinaFmt(std::string_view Fmt, std::initializer_list<FormatArg> Args, bool Tela = false,
                        TLogLevel Nivel = stDebug);
  void IniciarRotinaFmt(std::string_view Fmt, const FormatArgs& Args, bool Tela = false, TLogLevel Nivel = stDebug);
  void FinalizarRotina(bool Tela = false, TLogLevel Nivel = stDebug);

  // The bytes one logger may hold for its file before a caller waits.
  static constexpr size_t kLimiteBytesPendentes = 1 << 20;
  // Bytes of this logger's lines not yet taken by the writer thread.
  size_t BytesPendentes() const;

  // Waits, at most LimiteMs, until every line that any logger of the
  // process took before this call is in its file (or lost to a failed
  // write); false when the time ran out first.
  static bool AguardarGravacao(uint32_t LimiteMs = 5000);
  // The same wait for a fatal signal's handler: async-signal-safe (atomics,
  // the monotonic clock and short sleeps only), and at once when called on
  // the writer thread itself.
  static void AguardarGravacaoNaQueda(uint32_t LimiteMs);

 private:
  struct TGravador;
  friend struct TGravador;

  // Where a line goes: its file and what a reopen of that file purges. One
  // is made for each day, prefix, folder and retention a line is written
  // with, and shared by every line of that kind.
  struct TDestino {
    std::string Nome;  // the day's full file name
    std::string Pasta, Prefixo;
    int MaximoDias = 0;
    TDateTime Dia = 0;
  };
  // The purge of files older than MaximoDias; run by the writing thread
  // once it has let go of the file, on what a reopen noted.
  struct TPurga {
    std::string Pasta, Prefixo;
    int MaximoDias = 0;
    TDateTime Agora = 0;
  };
  // Lines waiting for the file: their bytes, where each ends, and the runs
  // of lines that share a destination.
  struct TTrecho {
    std::shared_ptr<const TDestino> Destino;
    size_t PrimeiraLinha;
  };
  struct TLote {
    std::string Bytes;
    std::vector<size_t> Fins;
    std::vector<TTrecho> Trechos;
    void Limpar() {
      Bytes.clear();
      // A batch far larger than the bound (a line of megabytes) gives its room back.
      if (Bytes.capacity() > 2 * kLimiteBytesPendentes) Bytes.shrink_to_fit();
      Fins.clear();
      Trechos.clear();
    }
  };

  // The header's three lines, appended before the first line of all.
  void AnexarCabecalho(TDateTime agora);
  std::string LinhaArquivo(TDateTime agora, const std::string& Texto) const;
  // Appends the file line of Texto to linha.
  void MontarLinhaArquivo(std::string& linha, TDateTime agora, const std::string& Texto) const;
  // Appends a file line's time stamp and indentation, with room for Resto
  // bytes after them.
  void MontarInicioLinha(std::string& linha, TDateTime agora, size_t Resto) const;
  // Caller holds the lock.
  void AnexarLinha(TDateTime agora, std::string_view linha);
  const std::shared_ptr<const TDestino>& DestinoDe(TDateTime agora);
  // The file's side, run by the one thread that writes (or, with none
  // writing, under the lock).
  void GravarLote(const TLote& Lote, bool soNaEscrita);
  void AbrirArquivo(const TDestino& Destino);
  void FecharArquivo();
  static void ApagarArquivosAntigos(const TPurga& Purga);
  std::string Indentacao() const;
  std::string ObterVersaoArquivo(const std::string& NomeArquivo) const;
  void AplicarDiretorio(std::string value);
  bool Passa(TLogLevel nivel) const;
  void CopiarNivelSeDevido();
  bool Descartada(TLogLevel Nivel);
  // One message: its file line is formatted here and appended under the
  // lock; the writer thread writes it. With Esperar the call returns once
  // the line is in its file, or after a bound.
  void Escrever(const std::string& Msg, bool Tela, const std::string& TextoArquivo, TLogLevel Nivel,
                bool Esperar = false);
  // LogFmt's message, formatted straight into its file line.
  template <class Args>
  void EscreverFmt(std::string_view Fmt, const Args& Argumentos, bool Tela, TLogLevel Nivel);
  // Appends a file line built by the caller (when passa; the header in any
  // case) and, on the main thread, the screen line of Msg (whose CR and LF
  // are already made visible when MsgVisivel).
  void Anexar(const std::string& linha, TDateTime agora, bool passa, bool Tela, std::string_view Msg,
              bool MsgVisivel, bool Esperar);
  // Takes every pending line and writes it, as the writing thread (the
  // process's writer thread, or the destructor once the writer has let go
  // of this logger).
  void GravarPendentes();

  std::string pastaExecutavel_;
  std::optional<std::string> versao_;

  // The lock guards the settings and the pending lines; it is held only to
  // read or change them, never while a file is written. The file itself
  // (descriptor, name, counter, purge noted) belongs to the thread that has
  // the writing role (`gravando_`), or to whoever holds the lock while no
  // thread has it. A line below the level takes no lock once the header is
  // written.
  mutable std::mutex lock_;
  int maximoLinhasTela_ = 1000;
  std::atomic<TLogLevel> logLevel_{stDebug};
  std::string prefixo_ = "log_";
  std::string diretorio_ = "Logs";
  bool multiThread_ = false;
  int maximoDias_ = 60;
  bool mostrarMemoriaLivre_ = false;
  std::atomic<bool> mostrarDataHora_{true};
  ILinhasTela* linhasTela_ = nullptr;
  bool soNaEscrita_ = false;
  std::shared_ptr<const TNorvexLogger> fonteNivel_;
  uint32_t intervaloNivel_ = 0;
  std::atomic<bool> temFonteNivel_{false};
  std::atomic<uint64_t> proximaCopiaNivel_{0};  // ticks

  std::string pastaCompleta_;  // executable folder + Diretorio; empty until assigned
  std::shared_ptr<const TDestino> destino_;  // of the last line appended; reset by a change of settings
  int64_t diaDestino_ = 0;
  std::atomic<int> profundidade_{0};  // indentation depth, shared by all threads
  std::atomic<bool> cabecalhoPendente_{true};
  std::atomic<bool> destruindo_{false};

  // The pending lines: each line gets a number as it is appended; the
  // writing thread takes every pending line at once and, once they are in
  // the file, publishes the last number written. `mudou_` is notified
  // whenever the writer takes a batch (room for callers waiting) and
  // whenever it has written one (the exception line's wait).
  TLote pendentes_;
  TLote lote_;                     // the writing thread's batch (its buffers are kept)
  uint64_t anexadas_ = 0;          // lines appended
  uint64_t gravadas_ = 0;          // lines handed to the file (or lost to it)
  bool gravando_ = false;          // a thread has the writing role
  bool agendado_ = false;          // in the writer thread's queue, or about to be
  std::condition_variable mudou_;

  // The file's side (see the lock above).
  int arquivo_ = -1;           // the open file's descriptor
  std::string nomeArquivo_;    // the day's file being written (open or not); empty before a reopen
  bool aberto_ = false;
  int contadorEscrita_ = 0;    // lines written since the last (re)open
  std::optional<TPurga> purgaPendente_;  // noted by a reopen
};

}  // namespace norvex
