/*
 * Carries one broker message through its handler on its own thread, and keeps a readable trace of
 * the last step while doing so. Execute runs the handler, logs what it raises, flags the thread as
 * terminated, starts a waiting successor, then gives up the body, its reservation and the end
 * notice, in that order. AoTerminar later clears the remaining message fields and marks the object
 * finished. Text that other threads may read meanwhile is guarded by estado_, which is not
 * recursive, so no method may call a locking one while holding it.
 */
#include "messaging/uProcessarSolicitacoes.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "foundations/FuncoesComuns.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;

namespace {

const char* TextoBooleano(bool valor) { return valor ? "True" : "False"; }

// "norvex::ns::TNome" -> "TNome"; template arguments are kept whole.
std::string SemNamespace(const std::string& nome) {
  // Only a "::" outside angle brackets moves the start: "a::b::TX<c::D>" gives "TX<c::D>", as the
  // inner one is met at depth 1.
  int profundidade = 0;
  size_t inicio = 0;
  for (size_t i = 0; i < nome.size(); ++i) {
    if (nome[i] == '<') ++profundidade;
    if (nome[i] == '>') --profundidade;
    if (profundidade == 0 && nome[i] == ':' && i + 1 < nome.size() && nome[i + 1] == ':') inicio = i + 2;
  }
  return nome.substr(inicio);
}

}  // namespace

TProcessarSolicitacoes::TProcessarSolicitacoes(std::string Sender_, std::string ID_, std::string TopicoOrigem_,
                                               std::string Funcao_, std::string Texto_,
                                               std::shared_ptr<TNorvexLogger> Logger_)
    : ID(std::move(ID_)),
      CriadoEm(Now()),
      Sender(std::move(Sender_)),
      TopicoOrigem(std::move(TopicoOrigem_)),
      Texto(std::move(Texto_)),
      Funcao(std::move(Funcao_)),
      Logger(std::move(Logger_)) {
  // One per message: the reader that starts them keeps its processor.
  SetScheduling(Scheduling::Batch);
  // The callback gets the thread as its argument and captures nothing, so the object holds no
  // reference to itself.
  SetOnTerminate([](const std::shared_ptr<TThread>& thread) {
    static_cast<TProcessarSolicitacoes&>(*thread).AoTerminar();
  });
}

TProcessarSolicitacoes::~TProcessarSolicitacoes() = default;

bool TProcessarSolicitacoes::EhFuncao(std::string_view Nome) const { return MesmoTexto(Funcao, Nome); }

std::optional<json::Value> TProcessarSolicitacoes::ObterJSON() const {
  std::optional<json::Value> valor = json::Parse(Texto);
  if (valor && !valor->is_object()) json::ThrowInvalidCast();
  return valor;
}

void TProcessarSolicitacoes::RegistrarLog(const std::string& Texto_) {
  {
    // The lock ends before the logger is called, so a slow log write does not hold up a reader of
    // Situacao.
    std::lock_guard lock(estado_);
    ultimoLog_.assign(Texto_);
    ultimoLogEm_ = Now();
    registrouLog_ = true;
    passoPendente_ = false;
  }
  if (Logger) Logger->Log(Texto_, true, {}, stDebug);
}

std::string TProcessarSolicitacoes::TextoPasso(std::string_view Fmt, bool ComTerminate, bool Terminate) const {
  return ComTerminate ? Format(Fmt, {ID, TextoBooleano(Terminate)}) : Format(Fmt, {ID});
}

void TProcessarSolicitacoes::RegistrarPasso(std::string_view Fmt, bool ComTerminate) {
  // Read once, so the stored step and the logged line show the same flag even if a stop request
  // arrives between them.
  const bool terminate = Terminated();
  {
    std::lock_guard lock(estado_);
    passoFmt_ = Fmt;
    passoComTerminate_ = ComTerminate;
    passoTerminate_ = terminate;
    passoPendente_ = true;
    ultimoLogEm_ = Now();
    registrouLog_ = true;
  }
  // Formatted by the logger straight into its line, only when it keeps it.
  if (!Logger) return;
  if (ComTerminate)
    Logger->LogFmt(Fmt, {ID, TextoBooleano(terminate)}, true, stDebug);
  else
    Logger->LogFmt(Fmt, {ID}, true, stDebug);
}

std::string TProcessarSolicitacoes::Situacao() const {
  std::lock_guard lock(estado_);
  return Format("TopicoOrigem[%s] Funcao[%s] UltimoLog[%s] - Texto [%s]",
                {TopicoOrigem, Funcao, UltimoLogAqui(), Texto});
}

std::string TProcessarSolicitacoes::UltimoLog() const {
  std::lock_guard lock(estado_);
  return UltimoLogAqui();
}

std::string TProcessarSolicitacoes::UltimoLogAqui() const {
  // Empty until something has been logged; afterwards, for example, "14:03:09 - " and the text,
  // built here if the last line was a step.
  if (!registrouLog_) return {};
  return FormatDateTime("hh:nn:ss", ultimoLogEm_) + " - " +
         (passoPendente_ ? TextoPasso(passoFmt_, passoComTerminate_, passoTerminate_) : ultimoLog_);
}

std::string TProcessarSolicitacoes::NomeClasse() const {
  const char* bruto = typeid(*this).name();
  int status = 0;
  // The demangler allocates its result with malloc, hence the free below, which accepts the null
  // left by a failure; the raw name is then used.
  char* legivel = abi::__cxa_demangle(bruto, nullptr, nullptr, &status);
  std::string nome = (status == 0 && legivel != nullptr) ? legivel : bruto;
  std::free(legivel);
  return SemNamespace(nome);
}

void TProcessarSolicitacoes::IniciarAoFim(std::shared_ptr<TThread> Thread, std::function<void()> SeFalhar) {
  // Called on the request thread, so sucessor_ needs no lock. SeFalhar is dropped unused on this
  // path.
  if (sucessor_) {
    // One successor runs on this OS thread; another starts at once (an
    // error reaches the caller).
    Thread->Start();
    return;
  }
  sucessor_ = std::move(Thread);
  sucessorFalhou_ = std::move(SeFalhar);
}

void TProcessarSolicitacoes::Execute() {
  // Declared first, so destroyed last: its destructor runs after the successor has been dealt
  // with, on every way out of Execute.
  struct Fim {
    TProcessarSolicitacoes& thread;
    ~Fim() {
      // The body goes as soon as it is done with (a large one is most of
      // what the thread holds), then its room in the reader's budget.
      {
        // Declared before the lock and so destroyed after it: the swap is guarded, while freeing a
        // large body happens with the mutex released.
        std::string corpo;
        std::lock_guard lock(thread.estado_);
        corpo.swap(thread.Texto);
      }
      // Only after the body is freed, or the budget would show room for memory still in use.
      thread.reservaCorpo_.reset();
      if (!thread.fimExecucao_) return;
      try {
        // An exception leaving a destructor would end the process, so it is swallowed.
        thread.fimExecucao_();
      } catch (...) {
      }
    }
  } fim{*this};
  RegistrarPasso("[%s] IN ProcessarRespostaComando [Terminate=%s]", true);
  try {
    try {
      ProcessarRespostaComando();
    } catch (...) {
      // Logged before rethrowing, so this step precedes the error line written by the outer
      // handlers.
      RegistrarPasso("[%s] POS TERMINATE ProcessarRespostaComando [Terminate=%s]", true);
      throw;
    }
    RegistrarPasso("[%s] POS TERMINATE ProcessarRespostaComando [Terminate=%s]", true);
  } catch (const std::exception& e) {
    if (Logger)
      Logger->LogErro(&e,
                      Format("[%s] [%s.Execute]Processando Função[%s] Sender[%s] TopicoOrigem[%s]"_ansi,
                             {ID, NomeClasse(), Funcao, Sender, TopicoOrigem}),
                      true);
  } catch (...) {
    if (Logger)
      Logger->LogErro(nullptr,
                      Format("[%s] [%s.Execute]Processando Função[%s] Sender[%s] TopicoOrigem[%s]"_ansi,
                             {ID, NomeClasse(), Funcao, Sender, TopicoOrigem}),
                      true);
  }
  RegistrarPasso("* * * * * AVISO[%s]: Antes Terminate", false);
  // The steps above read the flag before this call, so "True" there means a stop was requested
  // before the handler ended.
  Terminate();
  RegistrarPasso("* * * * * AVISO[%s]: Pós Terminate"_ansi, false);
  if (sucessor_) {
    try {
      sucessor_->StartAfterThisBody();
    } catch (const std::exception& e) {
      if (sucessorFalhou_) sucessorFalhou_();
      if (Logger) Logger->LogErro(&e, Format("[%s] [%s.Execute]Iniciar sucessor", {ID, NomeClasse()}), true);
    }
    // Both are released now, so this object, which may be held for a while yet, does not keep the
    // successor or the callback's captures alive.
    sucessor_.reset();
    sucessorFalhou_ = nullptr;
  }
}

void TProcessarSolicitacoes::ProcessarRespostaComando() {
  if (!Logger) return;
  Logger->LogFmt("[%s] WARNING Função [%s] vinda de [%s] no Tópico [%s] não foi identificada! Mensagem [%s]"_ansi,
                 {ID, Funcao, Sender, TopicoOrigem, Utf8ToWin1252(Texto)}, false, stError);
}

void TProcessarSolicitacoes::AoTerminar() {
  try {
    // Must come before the lock, since RegistrarPasso takes estado_ itself.
    RegistrarPasso("[%s] Finalizando Thread [Terminate=%s]", true);
    std::lock_guard lock(estado_);
    Sender.clear();
    TopicoOrigem.clear();
    Texto.clear();
    Funcao.clear();
  } catch (const std::exception& e) {
    if (Logger) Logger->LogErro(&e, Format("[%s] AoTerminar", {ID}), true);
  }
  // Outside the try blocks, so a standard exception while logging or clearing still leaves the
  // thread marked finished. The fields are already empty by then in the normal case; ID is const
  // and stays usable for the last line.
  finalizado_ = true;
  try {
    RegistrarPasso("[%s] Finalizado Thread [Terminate=%s]", true);
  } catch (const std::exception& e) {
    if (Logger) Logger->LogErro(&e, Format("[%s] AoTerminar", {ID}), true);
  }
}

}  // namespace norvex
