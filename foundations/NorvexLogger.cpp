#include "foundations/NorvexLogger.h"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "ProjectVersion.h"
#include "platform/Exceptions.h"
#include "platform/FileSystemPath.h"
#include "platform/MainLoop.h"
#include "platform/System.h"
#include "platform/Thread.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;

namespace {

// The routine stack of the calling thread: (name, registered) pairs. It is
// shared by every logger, so a routine entered on one logger can be left on
// another; it lives as long as its thread body: an OS thread that takes up
// another body starts it with an empty stack.
struct EntradaRotina {
  std::string nome;
  bool registrada;
};

struct PilhaDaThread {
  uint64_t corpo = 0;  // the ThreadBodyNumber the entries belong to
  std::vector<EntradaRotina> entradas;
};
thread_local PilhaDaThread pilhaDaThread;

std::vector<EntradaRotina>& PilhaRotinas() {
  const uint64_t corpo = ThreadBodyNumber();
  if (pilhaDaThread.corpo != corpo) {
    pilhaDaThread.entradas.clear();
    pilhaDaThread.corpo = corpo;
  }
  return pilhaDaThread.entradas;
}

constexpr int kLinhasPorAbertura = 100;
// How long the writer thread waits for more lines before it sleeps.
constexpr int kPausaMs = 2;
// How long the exception line waits for its file at most.
constexpr int kEsperaLinhaMs = 2000;
constexpr int kTamanhoIndentacao = 300;
// The room a thread keeps for building its lines.
constexpr size_t kBufferLinhaMantido = 64 * 1024;

const std::string& TextoIndentacao() {
  static const std::string texto = [] {
    std::string t;
    t.reserve(kTamanhoIndentacao);
    while (t.size() < kTamanhoIndentacao) t += " |";
    return t;
  }();
  return texto;
}

// The calling thread's buffer for building a line, or `local` once the
// thread's own objects are being destroyed (a line logged by a destructor
// at the thread's or the process's end). The flag is trivially destructible
// and so still readable then.
thread_local bool bufferLinhaDestruido = false;
struct BufferLinhaDaThread {
  std::string texto;
  ~BufferLinhaDaThread() { bufferLinhaDestruido = true; }
};
thread_local BufferLinhaDaThread bufferLinha;

std::string& BufferLinha(std::string& local) {
  if (bufferLinhaDestruido) return local;
  return bufferLinha.texto;
}

// Appends a message's text to its line. A CR or LF inside it (a text from
// outside: a serial number, a body, an exception's message) is written as
// "<CR>" or "<LF>", so that one message stays one line and no text can make
// a line of its own; any other text is appended as it is, after one scan
// for each of the two.
void AnexarNaLinha(std::string& linha, std::string_view texto) {
  size_t cr = texto.find('\r');
  size_t lf = texto.find('\n');
  size_t de = 0;
  while (cr != std::string_view::npos || lf != std::string_view::npos) {
    const size_t quebra = std::min(cr, lf);
    linha.append(texto.data() + de, quebra - de);
    if (quebra == cr) {
      linha += "<CR>";
      cr = texto.find('\r', quebra + 1);
    } else {
      linha += "<LF>";
      lf = texto.find('\n', quebra + 1);
    }
    de = quebra + 1;
  }
  linha.append(texto.data() + de, texto.size() - de);
}

// Six decimal digits "yymmdd" read as a date of the 2000s; false otherwise.
bool LerDataNome(std::string_view seis, TDateTime& data) {
  if (seis.size() != 6) return false;
  for (char c : seis)
    if (c < '0' || c > '9') return false;
  auto par = [&](size_t i) { return (seis[i] - '0') * 10 + (seis[i + 1] - '0'); };
  return TryEncodeDate(2000 + par(0), par(2), par(4), data);
}

// O_APPEND: other writers of the same file never overwrite our lines.
int AbrirDescritor(const std::string& nome) {
  return ::open(FileSystemPath(nome).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// The first log file of the process that cannot be opened is named once on
// standard error: a folder that cannot hold the logs (read-only, closed to
// the program's user, a file in its place) would lose every line without a
// word anywhere. The files that fail after it lose their lines silently.
void AvisarLogPerdido(const std::string& nome, int erro) {
  static std::atomic<bool> avisado{false};
  if (avisado.exchange(true)) return;
  const std::string arquivo = FileSystemPath(nome);
  const std::string linha = FileSystemPath(ExecutableName()) + ": the logs cannot be written in " +
                            arquivo.substr(0, arquivo.rfind('/') + 1) + ": " +
                            std::generic_category().message(erro) + "\n";
  (void)WriteFully(2, linha.data(), linha.size());
}

}  // namespace

// The process's writer thread and the queue of loggers with lines for it.
// Made once and never destroyed: loggers destroyed while the process exits
// still find it, and its thread is never left to be joined. A logger is in
// the queue at most once (its `agendado_`); the writer takes the first,
// writes every line that logger holds, and goes on with the next.
//
// The waits for every pending line count turns in the queue, not lines: a
// logger is queued under its own lock as its first pending line is
// appended, so every line appended before a wait began is in a turn queued
// before it (or in the batch being written), and the single writer ends
// the turns in the order they were queued. A line that finds its logger
// queued costs the process-wide figures nothing.
struct TNorvexLogger::TGravador {
  std::mutex mutex;
  std::condition_variable acordar;    // the writer waits here for a logger
  std::condition_variable progresso;  // a batch was written, or the writer let go of a logger
  std::deque<TNorvexLogger*> fila;
  TNorvexLogger* atual = nullptr;     // the logger the writer is on
  bool ativo = false;                 // the thread runs
  bool dormindo = false;
  std::atomic<pid_t> tid{0};
  // Turns queued and turns ended (their lines written, or lost to the
  // file); written under the mutex, read also by the crash path.
  std::atomic<uint64_t> agendados{0};
  std::atomic<uint64_t> concluidos{0};

  static TGravador& Instancia();
  // The instance once made, for the crash path (which makes none).
  static std::atomic<TGravador*>& Publicado() {
    static std::atomic<TGravador*> publicado{nullptr};
    return publicado;
  }

  // Queues a logger whose `agendado_` the caller has just set, under that
  // logger's lock; false when no writer thread can be had (the caller then
  // writes itself once it let go of its lock).
  bool Agendar(TNorvexLogger* logger) {
    std::unique_lock guard(mutex);
    if (!ativo) {
      try {
        std::thread([this] { Servir(); }).detach();
      } catch (const std::system_error&) {
        return false;
      }
      ativo = true;
    }
    fila.push_back(logger);
    agendados.store(agendados.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    if (dormindo) acordar.notify_one();
    return true;
  }

  // A waiter wants the writer now, also when it pauses before sleeping.
  void Acordar() {
    std::lock_guard guard(mutex);
    acordar.notify_one();
  }

  // The writer never touches the logger again once this returns: a turn
  // still queued is taken as any other (every call on the logger has
  // returned, so it is its last), and the turns end in their order.
  void Retirar(TNorvexLogger* logger) {
    std::unique_lock guard(mutex);
    progresso.wait(guard, [&] { return atual != logger && std::find(fila.begin(), fila.end(), logger) == fila.end(); });
  }

  // Once the queue is empty the writer looks again after kPausaMs before
  // it sleeps: while lines keep coming, the callers wake nobody and each
  // write takes what came in that pause.
  void Servir() {
    tid.store(static_cast<pid_t>(::gettid()), std::memory_order_relaxed);
    std::unique_lock guard(mutex);
    for (;;) {
      if (fila.empty()) acordar.wait_for(guard, std::chrono::milliseconds(kPausaMs));
      while (fila.empty()) {
        dormindo = true;
        acordar.wait(guard);
        dormindo = false;
      }
      TNorvexLogger* logger = fila.front();
      fila.pop_front();
      atual = logger;
      guard.unlock();
      logger->GravarPendentes();
      guard.lock();
      atual = nullptr;
      // Under the mutex, so a waiter that has just found too few ended is
      // already waiting when it is told.
      concluidos.store(concluidos.load(std::memory_order_relaxed) + 1, std::memory_order_release);
      progresso.notify_all();
    }
  }
};

TNorvexLogger::TGravador& TNorvexLogger::TGravador::Instancia() {
  static TGravador* gravador = [] {
    auto* g = new TGravador();
    Publicado().store(g, std::memory_order_release);
    // A child of fork has no writer thread: the next line starts one. The
    // lines pending at the fork are the parent's to write, so the child
    // forgets the queue; it writes through the loggers it makes itself.
    pthread_atfork([] { Publicado().load()->mutex.lock(); },
                   [] { Publicado().load()->mutex.unlock(); },
                   [] {
                     TGravador& c = *Publicado().load();
                     c.fila.clear();
                     c.concluidos.store(c.agendados.load());
                     // The parent's writer may have been waiting on them:
                     // its place in their state would take the child's
                     // wake-ups (and a destructor would wait for it), so
                     // they are made anew over the old ones.
                     new (&c.acordar) std::condition_variable();
                     new (&c.progresso) std::condition_variable();
                     c.ativo = false;
                     c.dormindo = false;
                     c.atual = nullptr;
                     c.tid.store(0, std::memory_order_relaxed);
                     c.mutex.unlock();
                   });
    // Lines still pending when the process exits reach their files first.
    std::atexit([] { (void)TNorvexLogger::AguardarGravacao(5000); });
    return g;
  }();
  return *gravador;
}

bool TNorvexLogger::AguardarGravacao(uint32_t LimiteMs) {
  TGravador& g = TGravador::Instancia();
  std::unique_lock guard(g.mutex);
  const uint64_t alvo = g.agendados.load(std::memory_order_relaxed);
  if (g.concluidos.load(std::memory_order_relaxed) < alvo) g.acordar.notify_one();
  return g.progresso.wait_for(guard, std::chrono::milliseconds(LimiteMs),
                              [&] { return g.concluidos.load(std::memory_order_relaxed) >= alvo; });
}

void TNorvexLogger::AguardarGravacaoNaQueda(uint32_t LimiteMs) {
  TGravador* g = TGravador::Publicado().load(std::memory_order_acquire);
  if (g == nullptr) return;
  if (g->tid.load(std::memory_order_relaxed) == static_cast<pid_t>(::gettid())) return;
  const uint64_t alvo = g->agendados.load(std::memory_order_acquire);
  timespec inicio{};
  clock_gettime(CLOCK_MONOTONIC, &inicio);
  const int64_t limiteNs = static_cast<int64_t>(LimiteMs) * 1000000;
  while (g->concluidos.load(std::memory_order_acquire) < alvo) {
    timespec agora{};
    clock_gettime(CLOCK_MONOTONIC, &agora);
    const int64_t passados = (agora.tv_sec - inicio.tv_sec) * 1000000000LL + (agora.tv_nsec - inicio.tv_nsec);
    if (passados >= limiteNs) return;
    const timespec pausa{0, 1000000};
    nanosleep(&pausa, nullptr);
  }
}

TNorvexLogger::TNorvexLogger() : TNorvexLogger(Ambiente{}) {}

TNorvexLogger::TNorvexLogger(Ambiente ambiente)
    : pastaExecutavel_(ambiente.PastaExecutavel ? std::move(*ambiente.PastaExecutavel) : ExecutableFolder()),
      versao_(std::move(ambiente.Versao)) {}

// Every call has returned. Once the writer thread has let go of this
// logger, what is still pending is written here.
TNorvexLogger::~TNorvexLogger() {
  {
    std::lock_guard guard(lock_);
    destruindo_ = true;
  }
  TGravador::Instancia().Retirar(this);
  GravarPendentes();
  std::lock_guard guard(lock_);
  FecharArquivo();
  multiThread_ = false;
}

size_t TNorvexLogger::BytesPendentes() const {
  std::lock_guard guard(lock_);
  return pendentes_.Bytes.size();
}

int TNorvexLogger::MaximoLinhasTela() const {
  std::lock_guard guard(lock_);
  return maximoLinhasTela_;
}
void TNorvexLogger::SetMaximoLinhasTela(int value) {
  std::lock_guard guard(lock_);
  maximoLinhasTela_ = value;
}
TLogLevel TNorvexLogger::LogLevel() const {
  std::lock_guard guard(lock_);
  return logLevel_;
}
void TNorvexLogger::SetLogLevel(TLogLevel value) {
  std::lock_guard guard(lock_);
  logLevel_ = value;
}
std::string TNorvexLogger::Prefixo() const {
  std::lock_guard guard(lock_);
  return prefixo_;
}
void TNorvexLogger::SetPrefixo(std::string value) {
  std::lock_guard guard(lock_);
  prefixo_ = std::move(value);
  destino_.reset();
}
std::string TNorvexLogger::Diretorio() const {
  std::lock_guard guard(lock_);
  return diretorio_;
}
void TNorvexLogger::SetDiretorio(std::string value) {
  if (value.empty()) return;
  std::lock_guard guard(lock_);
  AplicarDiretorio(std::move(value));
}
bool TNorvexLogger::MultiThread() const {
  std::lock_guard guard(lock_);
  return multiThread_;
}
void TNorvexLogger::SetMultiThread(bool value) {
  std::lock_guard guard(lock_);
  multiThread_ = value;
}
int TNorvexLogger::MaximoDias() const {
  std::lock_guard guard(lock_);
  return maximoDias_;
}
void TNorvexLogger::SetMaximoDias(int value) {
  std::lock_guard guard(lock_);
  maximoDias_ = value;
  destino_.reset();
}
bool TNorvexLogger::MostrarMemoriaLivre() const {
  std::lock_guard guard(lock_);
  return mostrarMemoriaLivre_;
}
void TNorvexLogger::SetMostrarMemoriaLivre(bool value) {
  std::lock_guard guard(lock_);
  mostrarMemoriaLivre_ = value;
}
bool TNorvexLogger::MostrarDataHora() const {
  std::lock_guard guard(lock_);
  return mostrarDataHora_;
}
void TNorvexLogger::SetMostrarDataHora(bool value) {
  std::lock_guard guard(lock_);
  mostrarDataHora_ = value;
}
ILinhasTela* TNorvexLogger::LinhasTela() const {
  std::lock_guard guard(lock_);
  return linhasTela_;
}
void TNorvexLogger::SetLinhasTela(ILinhasTela* value) {
  std::lock_guard guard(lock_);
  linhasTela_ = value;
}
bool TNorvexLogger::ArquivoSoNaEscrita() const {
  std::lock_guard guard(lock_);
  return soNaEscrita_;
}
void TNorvexLogger::SetArquivoSoNaEscrita(bool value) {
  std::lock_guard guard(lock_);
  soNaEscrita_ = value;
  // A thread writing now closes the file itself once its batch is written.
  if (value && aberto_ && !gravando_) {
    ::close(arquivo_);
    arquivo_ = -1;
    aberto_ = false;
  }
}
void TNorvexLogger::CopiarNivelDe(std::shared_ptr<const TNorvexLogger> Fonte, uint32_t IntervaloMs) {
  std::lock_guard guard(lock_);
  fonteNivel_ = std::move(Fonte);
  intervaloNivel_ = IntervaloMs;
  proximaCopiaNivel_ = TickCount64() + IntervaloMs;
  temFonteNivel_ = fonteNivel_ != nullptr;
}

// The source's level is read without holding this logger's lock, so no two
// logger locks are ever nested by the copy.
void TNorvexLogger::CopiarNivelSeDevido() {
  if (!temFonteNivel_.load(std::memory_order_relaxed)) return;
  if (TickCount64() < proximaCopiaNivel_.load(std::memory_order_relaxed)) return;
  std::shared_ptr<const TNorvexLogger> fonte;
  {
    std::lock_guard guard(lock_);
    if (!fonteNivel_) return;
    const uint64_t agora = TickCount64();
    if (agora < proximaCopiaNivel_) return;
    proximaCopiaNivel_ = agora + intervaloNivel_;
    fonte = fonteNivel_;
  }
  const TLogLevel nivel = fonte->LogLevel();
  std::lock_guard guard(lock_);
  logLevel_ = nivel;
}

// Caller holds the lock.
void TNorvexLogger::AplicarDiretorio(std::string value) {
  for (char& c : value)
    if (c == '\\') c = '/';
  if (value.back() != '/') value += '/';
  diretorio_ = std::move(value);
  pastaCompleta_ = pastaExecutavel_ + diretorio_;
  destino_.reset();
  std::error_code ec;
  std::filesystem::create_directories(FileSystemPath(pastaCompleta_), ec);  // a failure shows as lost lines
}

bool TNorvexLogger::Passa(TLogLevel nivel) const {
  switch (logLevel_.load(std::memory_order_relaxed)) {
    case stError:
      return nivel == stError;
    case stWarning:
      return nivel == stWarning || nivel == stError;
    case stDebug:
      return true;
  }
  return true;
}

// A line below the level, once the header is written: nothing to format,
// no lock to take.
bool TNorvexLogger::Descartada(TLogLevel Nivel) {
  CopiarNivelSeDevido();
  return !cabecalhoPendente_.load(std::memory_order_acquire) && !Passa(Nivel);
}

void TNorvexLogger::Log(const std::string& Msg, bool Tela, const std::string& TextoArquivo, TLogLevel Nivel) {
  if (!Descartada(Nivel)) Escrever(Msg, Tela, TextoArquivo, Nivel);
}

namespace {

void DoisDigitos(char* p, int valor) {
  p[0] = static_cast<char>('0' + valor / 10 % 10);
  p[1] = static_cast<char>('0' + valor % 10);
}

// The calling thread's last time stamp. The clock gives one value per
// millisecond, so the lines a thread writes within one millisecond take the
// text of the first; any other value is decoded anew.
struct DataHoraDaThread {
  bool feita = false;
  TDateTime agora = 0;
  char texto[24];
};
thread_local DataHoraDaThread dataHoraDaThread;

// "dd/mm/yy hh:nn:ss.zzz : ", as FormatDateTime writes the pattern with the
// process's separators, without parsing the pattern or allocating.
void AnexarDataHora(std::string& linha, TDateTime agora) {
  DataHoraDaThread& ultima = dataHoraDaThread;
  if (ultima.feita && ultima.agora == agora) {
    linha.append(ultima.texto, sizeof ultima.texto);
    return;
  }
  int ano, mes, dia, hora, minuto, segundo, ms;
  DecodeDateTime(agora, ano, mes, dia, hora, minuto, segundo, ms);
  char* texto = ultima.texto;
  ultima.feita = false;  // until the text is whole
  DoisDigitos(texto, dia);
  texto[2] = kDateSeparator;
  DoisDigitos(texto + 3, mes);
  texto[5] = kDateSeparator;
  DoisDigitos(texto + 6, ano % 100);
  texto[8] = ' ';
  DoisDigitos(texto + 9, hora);
  texto[11] = kTimeSeparator;
  DoisDigitos(texto + 12, minuto);
  texto[14] = kTimeSeparator;
  DoisDigitos(texto + 15, segundo);
  texto[17] = '.';
  texto[18] = static_cast<char>('0' + ms / 100 % 10);
  DoisDigitos(texto + 19, ms % 100);
  texto[21] = ' ';
  texto[22] = ':';
  texto[23] = ' ';
  ultima.agora = agora;
  ultima.feita = true;
  linha.append(texto, sizeof ultima.texto);
}

// What a line's text made of CR or LF (see AnexarNaLinha), for a text
// written into the line from its start on: nothing when it has neither.
void TornarVisivel(std::string& linha, size_t inicio) {
  if (linha.find('\r', inicio) == std::string::npos && linha.find('\n', inicio) == std::string::npos) return;
  const std::string texto = linha.substr(inicio);
  linha.resize(inicio);
  AnexarNaLinha(linha, texto);
}

}  // namespace

std::string TNorvexLogger::LinhaArquivo(TDateTime agora, const std::string& Texto) const {
  std::string linha;
  MontarLinhaArquivo(linha, agora, Texto);
  return linha;
}

void TNorvexLogger::MontarLinhaArquivo(std::string& linha, TDateTime agora, const std::string& Texto) const {
  MontarInicioLinha(linha, agora, Texto.size() + 2);
  AnexarNaLinha(linha, Texto);
  linha += "\r\n";
}

void TNorvexLogger::MontarInicioLinha(std::string& linha, TDateTime agora, size_t Resto) const {
  const int profundidade = std::min(profundidade_.load(std::memory_order_relaxed), kTamanhoIndentacao);
  const size_t indentacao = profundidade > 0 ? static_cast<size_t>(profundidade) : 0;
  linha.reserve(linha.size() + 24 + indentacao + Resto);
  if (mostrarDataHora_.load(std::memory_order_relaxed)) AnexarDataHora(linha, agora);
  linha.append(TextoIndentacao(), 0, indentacao);
}

// Caller holds the lock. The destination is worked out once per day and
// settings, not per line.
const std::shared_ptr<const TNorvexLogger::TDestino>& TNorvexLogger::DestinoDe(TDateTime agora) {
  const int64_t dia = static_cast<int64_t>(std::floor(agora));
  if (destino_ && dia == diaDestino_) return destino_;
  // A logger whose folder was never assigned writes into its default one.
  if (pastaCompleta_.empty()) AplicarDiretorio(diretorio_);
  auto destino = std::make_shared<TDestino>();
  destino->Nome = pastaCompleta_ + prefixo_ + FormatDateTime("yymmdd", agora) + ".log";
  destino->Pasta = pastaCompleta_;
  destino->Prefixo = prefixo_;
  destino->MaximoDias = maximoDias_;
  destino->Dia = DateOf(agora);
  destino_ = std::move(destino);
  diaDestino_ = dia;
  return destino_;
}

// Caller holds the lock.
void TNorvexLogger::AnexarLinha(TDateTime agora, std::string_view linha) {
  const std::shared_ptr<const TDestino>& destino = DestinoDe(agora);
  if (pendentes_.Trechos.empty() || pendentes_.Trechos.back().Destino != destino)
    pendentes_.Trechos.push_back({destino, pendentes_.Fins.size()});
  pendentes_.Bytes.append(linha);
  pendentes_.Fins.push_back(pendentes_.Bytes.size());
  ++anexadas_;
}

// Caller holds the lock; once per instance, before the first line anyone
// tries to write.
void TNorvexLogger::AnexarCabecalho(TDateTime agora) {
  cabecalhoPendente_.store(false, std::memory_order_release);
  std::string texto(" Início do log ("_ansi);
  texto += ObterVersaoArquivo(ExecutablePath()) + ") ";
  const int n = (40 - static_cast<int>(texto.size()) + 1) / 2;  // ceil of half the room left
  std::string linha;
  if (n > 0) linha = std::string(n, '-') + texto + std::string(n, '-');
  else linha = texto;
  const std::string separador(40, '-');
  AnexarLinha(agora, LinhaArquivo(agora, separador));
  AnexarLinha(agora, LinhaArquivo(agora, linha));
  AnexarLinha(agora, LinhaArquivo(agora, separador));
}

namespace {

// The calling thread's line buffer (see BufferLinha), emptied once the line
// is appended; one line far longer than usual gives its room back.
struct DevolverBuffer {
  std::string& texto;
  ~DevolverBuffer() {
    texto.clear();
    if (texto.capacity() > kBufferLinhaMantido) texto.shrink_to_fit();
  }
};

}  // namespace

void TNorvexLogger::Escrever(const std::string& Msg, bool Tela, const std::string& TextoArquivo, TLogLevel Nivel,
                             bool Esperar) {
  const bool passa = Passa(Nivel);
  TDateTime agora = Now();
  // Each thread builds its lines in a buffer of its own that it keeps, so
  // a line costs no allocation of its own (see BufferLinha).
  std::string local;
  std::string& linha = BufferLinha(local);
  DevolverBuffer devolver{linha};
  if (passa) MontarLinhaArquivo(linha, agora, TextoArquivo.empty() ? Msg : TextoArquivo);
  Anexar(linha, agora, passa, Tela, Msg, false, Esperar);
}

template <class Args>
void TNorvexLogger::EscreverFmt(std::string_view Fmt, const Args& Argumentos, bool Tela, TLogLevel Nivel) {
  const bool passa = Passa(Nivel);
  TDateTime agora = Now();
  std::string local;
  std::string& linha = BufferLinha(local);
  DevolverBuffer devolver{linha};
  if (!passa) {
    // Only the header is due: the text is still made, as its format error
    // reaches the caller.
    FormatTo(linha, Fmt, Argumentos);
    linha.clear();
    Anexar(linha, agora, false, Tela, {}, true, false);
    return;
  }
  // The text is formatted once, in its place in the line.
  MontarInicioLinha(linha, agora, Fmt.size() + 2);
  const size_t inicio = linha.size();
  FormatTo(linha, Fmt, Argumentos);
  TornarVisivel(linha, inicio);
  linha += "\r\n";
  const std::string_view texto(linha.data() + inicio, linha.size() - inicio - 2);
  Anexar(linha, agora, true, Tela, texto, true, false);
}

void TNorvexLogger::Anexar(const std::string& linha, TDateTime agora, bool passa, bool Tela, std::string_view Msg,
                           bool MsgVisivel, bool Esperar) {
  bool agendar = false;
  uint64_t minha = 0;
  {
    std::unique_lock guard(lock_);
    // The header comes before every line, with the time of the line that
    // found it pending.
    const bool cabecalho = cabecalhoPendente_.load(std::memory_order_relaxed);
    const uint64_t antes = anexadas_;
    if (cabecalho) AnexarCabecalho(agora);
    if (passa) {
      // The disk is behind: wait until the writer has taken what is
      // pending (it is queued, or writing, whenever lines are pending).
      while (!pendentes_.Fins.empty() && pendentes_.Bytes.size() + linha.size() > kLimiteBytesPendentes)
        mudou_.wait(guard);
      AnexarLinha(agora, linha);
    }
    if (anexadas_ == antes) return;  // the level changed meanwhile: nothing of ours to write
    minha = anexadas_;
    // The logger's turn is queued with its first pending line, under this
    // lock, so that a wait for every pending line finds it (see TGravador).
    if (!agendado_) {
      agendado_ = true;
      agendar = !TGravador::Instancia().Agendar(this);
    }
    if (passa && Tela && linhasTela_ != nullptr && !destruindo_ && IsMainThread()) {
      if (linhasTela_->Count() > maximoLinhasTela_) linhasTela_->Clear();
      std::string tela;
      if (mostrarDataHora_) tela = FormatDateTime("hh:nn:ss", Now()) + " : ";
      if (MsgVisivel)
        tela += Msg;
      else
        AnexarNaLinha(tela, Msg);
      linhasTela_->Add(tela);
    }
  }
  // Without a writer thread the caller writes its lines itself.
  if (agendar) GravarPendentes();
  if (!Esperar) return;
  TGravador::Instancia().Acordar();
  std::unique_lock guard(lock_);
  mudou_.wait_for(guard, std::chrono::milliseconds(kEsperaLinhaMs), [&] { return gravadas_ >= minha; });
}

void TNorvexLogger::GravarPendentes() {
  uint64_t ultima;
  bool soNaEscrita;
  {
    std::unique_lock guard(lock_);
    // The role is the writer thread's; another thread has it only when no
    // writer thread could be had, or in the destructor.
    mudou_.wait(guard, [&] { return !gravando_; });
    agendado_ = false;
    if (pendentes_.Fins.empty()) return;
    gravando_ = true;
    lote_.Limpar();
    std::swap(lote_, pendentes_);
    ultima = anexadas_;
    soNaEscrita = soNaEscrita_;
  }
  mudou_.notify_all();  // room for the callers waiting
  try {
    GravarLote(lote_, soNaEscrita);
  } catch (...) {
    // Only memory running out gets here: the batch is lost as a failed
    // write would lose it, and the role is handed on all the same.
  }
  std::optional<TPurga> purga;
  {
    std::lock_guard guard(lock_);
    if (soNaEscrita_ && aberto_) {
      // Asked while this batch was on its way.
      ::close(arquivo_);
      arquivo_ = -1;
      aberto_ = false;
    }
    purga.swap(purgaPendente_);
  }
  // Old files go without the lock, so the threads that log meanwhile go on;
  // the batch counts as written once its purge is done.
  try {
    if (purga) ApagarArquivosAntigos(*purga);
  } catch (...) {
    // Memory running out: the purge waits for the next reopen.
  }
  {
    std::lock_guard guard(lock_);
    gravadas_ = ultima;
    gravando_ = false;
  }
  mudou_.notify_all();
}

// One write per run of lines for one file, cut where the file is reopened:
// as if each line were written alone, the 101st line since an open closes
// and reopens the file (and purges) before it is written.
void TNorvexLogger::GravarLote(const TLote& Lote, bool soNaEscrita) {
  const size_t linhas = Lote.Fins.size();
  for (size_t t = 0; t < Lote.Trechos.size(); ++t) {
    const TDestino& destino = *Lote.Trechos[t].Destino;
    const size_t fim = t + 1 < Lote.Trechos.size() ? Lote.Trechos[t + 1].PrimeiraLinha : linhas;
    size_t i = Lote.Trechos[t].PrimeiraLinha;
    while (i < fim) {
      if (contadorEscrita_ % kLinhasPorAbertura == 0) FecharArquivo();
      AbrirArquivo(destino);
      const size_t k = std::min(fim - i, static_cast<size_t>(kLinhasPorAbertura - contadorEscrita_ % kLinhasPorAbertura));
      const size_t de = i == 0 ? 0 : Lote.Fins[i - 1];
      const size_t ate = Lote.Fins[i + k - 1];
      if (aberto_) (void)WriteFully(arquivo_, Lote.Bytes.data() + de, ate - de);  // a failed write loses the lines
      contadorEscrita_ += static_cast<int>(k);
      i += k;
      if (soNaEscrita && aberto_) {
        ::close(arquivo_);  // the name stays: the next line reopens it without a purge
        arquivo_ = -1;
        aberto_ = false;
      }
    }
  }
}

void TNorvexLogger::LogFmt(std::string_view Fmt, std::initializer_list<FormatArg> Args, bool Tela, TLogLevel Nivel) {
  if (!Descartada(Nivel)) EscreverFmt(Fmt, Args, Tela, Nivel);
}

void TNorvexLogger::LogFmt(std::string_view Fmt, const FormatArgs& Args, bool Tela, TLogLevel Nivel) {
  if (!Descartada(Nivel)) EscreverFmt(Fmt, Args, Tela, Nivel);
}

void TNorvexLogger::LogErro(const std::exception* E, const std::string& Onde, bool Tela) {
  std::string arquivo = "Erro em (" + Onde + ")";
  if (E != nullptr)
    arquivo += " = (" + ExceptionClassName(*E) + ") : " + ReplaceAll(ExceptionMessage(*E), "\r\n", " ");
  else
    arquivo += " = (nil)";
  std::string tela("ERRO CRÍTICO!"_ansi);
  if (!Trim(Onde).empty()) tela += Format(" [%s]", {Onde});
  if (!Descartada(stError)) Escrever(tela, Tela, arquivo, stError, true);
}

// The routine stack is the calling thread's own and the depth an atomic:
// neither needs the lock, and no line is written while it is held.
void TNorvexLogger::LogErroRotina(const std::exception* E, bool Tela, bool Anterior) {
  const std::vector<EntradaRotina>& pilhaRotinas = PilhaRotinas();
  const size_t n = pilhaRotinas.size();
  std::string onde;
  if (Anterior && n > 1)
    onde = pilhaRotinas[n - 2].nome;
  else if (n == 0)
    onde = "desconhecido";
  else
    onde = pilhaRotinas[n - 1].nome;
  LogErro(E, onde, Tela);
}

void TNorvexLogger::IniciarRotina(std::string Nome, bool Tela, bool Registrar, TLogLevel Nivel) {
  if (destruindo_) return;
  if (Registrar && !Descartada(Nivel)) Escrever("-> " + Nome, Tela, {}, Nivel);
  PilhaRotinas().push_back({std::move(Nome), Registrar});
  if (Registrar) profundidade_ += 2;
}

void TNorvexLogger::IniciarRotinaFmt(std::string_view Fmt, std::initializer_list<FormatArg> Args, bool Tela,
                                     TLogLevel Nivel) {
  IniciarRotina(Format(Fmt, Args), Tela, true, Nivel);
}

void TNorvexLogger::IniciarRotinaFmt(std::string_view Fmt, const FormatArgs& Args, bool Tela, TLogLevel Nivel) {
  IniciarRotina(Format(Fmt, Args), Tela, true, Nivel);
}

void TNorvexLogger::FinalizarRotina(bool Tela, TLogLevel Nivel) {
  if (destruindo_) return;
  bool registrada = true;
  std::string nome;
  std::vector<EntradaRotina>& pilhaRotinas = PilhaRotinas();
  if (!pilhaRotinas.empty()) {
    nome = std::move(pilhaRotinas.back().nome);
    registrada = pilhaRotinas.back().registrada;
    pilhaRotinas.pop_back();
    if (registrada) profundidade_ -= 2;
  }
  if (registrada && !Descartada(Nivel)) Escrever("<- " + nome, Tela, {}, Nivel);
}

std::string TNorvexLogger::ObterVersaoArquivo(const std::string& /*NomeArquivo*/) const {
  // The product version stands in for the executable's version block.
  if (versao_) return *versao_;
  return IntToStr(kVersionMajor) + "." + IntToStr(kVersionMinor) + "." + IntToStr(kVersionRelease) + "." +
         IntToStr(kVersionBuild);
}

void TNorvexLogger::AbrirArquivo(const TDestino& Destino) {
  const std::string& nome = Destino.Nome;
  if (nome != nomeArquivo_) {
    // A reopen: the first line, every 100 lines (FecharArquivo forgot the
    // name), a new day, prefix or folder.
    FecharArquivo();
    purgaPendente_ = TPurga{Destino.Pasta, Destino.Prefixo, Destino.MaximoDias, Destino.Dia};
    contadorEscrita_ = 0;
    nomeArquivo_ = nome;
  }
  if (aberto_) return;
  // A file that cannot be opened loses its lines and is tried again at the
  // next ones; the purge waits for the next reopen. A logger that holds its
  // file only while writing opens it here again for each batch.
  int fd = AbrirDescritor(nome);
  int erro = errno;
  if (fd < 0 && erro == ENOENT) {
    // The folder went away under us (moved or deleted), or could not be
    // made: made again, every level, and opened once more. A folder that
    // cannot be made loses the line as any failed open.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(FileSystemPath(nome)).parent_path(), ec);
    if (!ec) {
      fd = AbrirDescritor(nome);
      erro = errno;
    } else {
      erro = ec.value();
    }
  }
  if (fd < 0) {
    AvisarLogPerdido(nome, erro);
    return;
  }
  arquivo_ = fd;
  aberto_ = true;
}

void TNorvexLogger::FecharArquivo() {
  if (arquivo_ >= 0) ::close(arquivo_);
  arquivo_ = -1;
  aberto_ = false;
  nomeArquivo_.clear();
}

void TNorvexLogger::ApagarArquivosAntigos(const TPurga& Purga) {
  namespace fs = std::filesystem;
  const TDateTime hoje = DateOf(Purga.Agora);
  std::error_code ec;
  fs::directory_iterator it(FileSystemPath(Purga.Pasta), ec), fim;
  // The prefix as the listed names hold it (UTF-8), and as earlier builds
  // wrote it: the program's Windows-1252 bytes, which their old files still
  // carry.
  const std::string prefixo = FileSystemPath(Purga.Prefixo);
  const std::string& prefixoBruto = Purga.Prefixo;
  auto comeca = [](const std::string& nome, const std::string& inicio) {
    return nome.size() >= inicio.size() + 6 && nome.compare(0, inicio.size(), inicio) == 0;
  };
  for (; !ec && it != fim; it.increment(ec)) {
    try {
      const std::string nome = it->path().filename().string();
      size_t tamanhoPrefixo;
      if (comeca(nome, prefixo))
        tamanhoPrefixo = prefixo.size();
      else if (comeca(nome, prefixoBruto))
        tamanhoPrefixo = prefixoBruto.size();
      else
        continue;
      TDateTime data;
      if (!LerDataNome(std::string_view(nome).substr(tamanhoPrefixo, 6), data)) continue;
      // Whole days: a file exactly MaximoDias days old stays.
      if (std::llround(hoje - data) <= Purga.MaximoDias) continue;
      std::error_code ecEntrada;
      if (!it->is_regular_file(ecEntrada)) continue;
      fs::remove(it->path(), ecEntrada);
    } catch (...) {
      // One bad entry never stops the scan.
    }
  }
}

std::string TNorvexLogger::Indentacao() const {
  const int profundidade = profundidade_.load(std::memory_order_relaxed);
  if (profundidade <= 0) return {};
  return TextoIndentacao().substr(0, static_cast<size_t>(std::min(profundidade, kTamanhoIndentacao)));
}

}  // namespace norvex
