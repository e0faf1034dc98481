#include "foundations/NorvexLogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <system_error>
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
constexpr int kTamanhoIndentacao = 300;

const std::string& TextoIndentacao() {
  static const std::string texto = [] {
    std::string t;
    t.reserve(kTamanhoIndentacao);
    while (t.size() < kTamanhoIndentacao) t += " |";
    return t;
  }();
  return texto;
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

}  // namespace

TNorvexLogger::TNorvexLogger() : TNorvexLogger(Ambiente{}) {}

TNorvexLogger::TNorvexLogger(Ambiente ambiente)
    : pastaExecutavel_(ambiente.PastaExecutavel ? std::move(*ambiente.PastaExecutavel) : ExecutableFolder()),
      versao_(std::move(ambiente.Versao)) {}

// Every call has returned, so no line is pending and no thread writes.
TNorvexLogger::~TNorvexLogger() {
  std::lock_guard guard(lock_);
  destruindo_ = true;
  FecharArquivo();
  multiThread_ = false;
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

std::string TNorvexLogger::LinhaArquivo(TDateTime agora, const std::string& Texto) const {
  std::string linha;
  const int profundidade = profundidade_.load(std::memory_order_relaxed);
  linha.reserve(26 + static_cast<size_t>(std::max(profundidade, 0)) + Texto.size());
  if (mostrarDataHora_.load(std::memory_order_relaxed)) {
    linha = FormatDateTime("dd/mm/yy hh:nn:ss.zzz", agora);
    linha += " : ";
  }
  linha += Indentacao();
  linha += Texto;
  linha += "\r\n";
  return linha;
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

void TNorvexLogger::Escrever(const std::string& Msg, bool Tela, const std::string& TextoArquivo, TLogLevel Nivel) {
  const bool passa = Passa(Nivel);
  TDateTime agora = Now();
  std::string linha;
  if (passa) linha = LinhaArquivo(agora, TextoArquivo.empty() ? Msg : TextoArquivo);
  bool gravar = false;
  uint64_t minha = 0;
  {
    std::lock_guard guard(lock_);
    // The header comes before every line, with the time of the line that
    // found it pending.
    const bool cabecalho = cabecalhoPendente_.load(std::memory_order_relaxed);
    if (cabecalho) AnexarCabecalho(agora);
    if (passa) AnexarLinha(agora, linha);
    if (!cabecalho && !passa) return;  // the level changed meanwhile: nothing of ours to wait for
    minha = anexadas_;
    if (gravadas_.load(std::memory_order_relaxed) < minha && !gravando_) {
      gravando_ = true;
      gravar = true;
    }
    if (passa && Tela && linhasTela_ != nullptr && !destruindo_ && IsMainThread()) {
      if (linhasTela_->Count() > maximoLinhasTela_) linhasTela_->Clear();
      std::string tela;
      if (mostrarDataHora_) tela = FormatDateTime("hh:nn:ss", Now()) + " : ";
      tela += Msg;
      linhasTela_->Add(tela);
    }
  }
  // Until this thread's lines are in the file: written here, or by the
  // thread writing when they came, or here once that one has handed on.
  for (;;) {
    if (gravar) {
      GravarPendentes();
      gravar = false;
    }
    if (gravadas_.load(std::memory_order_acquire) >= minha) return;
    const uint32_t rodada = rodada_.load(std::memory_order_acquire);
    {
      std::lock_guard guard(lock_);
      if (gravadas_.load(std::memory_order_relaxed) >= minha) return;
      if (!gravando_) {
        gravando_ = true;
        gravar = true;
        continue;
      }
    }
    // The writing thread changes the round after it has published its
    // batch and let go of the role, both under the lock: a round read
    // before that look cannot be missed.
    rodada_.wait(rodada, std::memory_order_acquire);
  }
}

void TNorvexLogger::GravarPendentes() {
  uint64_t ultima;
  bool soNaEscrita;
  {
    std::lock_guard guard(lock_);
    lote_.Limpar();
    std::swap(lote_, pendentes_);
    ultima = anexadas_;
    soNaEscrita = soNaEscrita_;
  }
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
    gravadas_.store(ultima, std::memory_order_release);
    gravando_ = false;
    rodada_.fetch_add(1, std::memory_order_release);
  }
  rodada_.notify_all();
  // Old files go without holding up the threads that log meanwhile.
  if (purga) ApagarArquivosAntigos(*purga);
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
  if (!Descartada(Nivel)) Escrever(Format(Fmt, Args), Tela, {}, Nivel);
}

void TNorvexLogger::LogFmt(std::string_view Fmt, const FormatArgs& Args, bool Tela, TLogLevel Nivel) {
  if (!Descartada(Nivel)) Escrever(Format(Fmt, Args), Tela, {}, Nivel);
}

void TNorvexLogger::LogErro(const std::exception* E, const std::string& Onde, bool Tela) {
  std::string arquivo = "Erro em (" + Onde + ")";
  if (E != nullptr)
    arquivo += " = (" + ExceptionClassName(*E) + ") : " + ReplaceAll(ExceptionMessage(*E), "\r\n", " ");
  else
    arquivo += " = (nil)";
  std::string tela("ERRO CRÍTICO!"_ansi);
  if (!Trim(Onde).empty()) tela += Format(" [%s]", {Onde});
  Log(tela, Tela, arquivo, stError);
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

void TNorvexLogger::IniciarRotina(const std::string& Nome, bool Tela, bool Registrar, TLogLevel Nivel) {
  if (destruindo_) return;
  if (Registrar) Log("-> " + Nome, Tela, {}, Nivel);
  PilhaRotinas().push_back({Nome, Registrar});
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
  if (registrada) Log("<- " + nome, Tela, {}, Nivel);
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
  if (fd < 0 && errno == ENOENT) {
    // The folder went away under us (moved or deleted): made again, every
    // level, and opened once more. A folder that cannot be made loses the
    // line as any failed open.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(FileSystemPath(nome)).parent_path(), ec);
    if (!ec) fd = AbrirDescritor(nome);
  }
  if (fd < 0) return;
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
