#include "window/QtMainLoop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/LoopCore.h"

namespace norvex::janela {

namespace {

// The event that stands for a batch of posted tasks.
const QEvent::Type kEventoTarefas = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

// The Qt side of the loop, on the main thread: the posted-tasks event and the
// next-tick timer arrive here.
class Despertador : public QObject {
 public:
  explicit Despertador(TQtMainLoop::State& estado);
  bool event(QEvent* evento) override;
  QTimer proximoTick;

 private:
  TQtMainLoop::State& estado_;
};

struct TQtMainLoop::State : loopcore::Core {
  State() : Core("TQtMainLoop") {}
  uint64_t Now() const override { return GetClock().TickMs(); }
  void TimersChanged() override { Reagendar(); }

  // Puts the Qt timer on the next tick the core could deliver. Main thread.
  void Reagendar() {
    if (despertador == nullptr) return;
    uint64_t devido = 0;
    if (!NextTimerDue(devido)) {
      despertador->proximoTick.stop();
      return;
    }
    const uint64_t agora = Now();
    const uint64_t espera = devido > agora ? devido - agora : 0;
    despertador->proximoTick.start(static_cast<int>(std::min<uint64_t>(espera, INT_MAX)));
  }

  // The posted tasks of this moment. Main thread.
  void ServirTarefas() {
    tarefasAvisadas.store(false);
    const uint64_t limite = TaskLimit();
    while (RunOneTask(limite)) {
    }
  }

  void ServirTicks() { FireDueTimers(Now()); }

  // Any thread.
  void Postar(std::function<void()> tarefa) {
    if (!tarefa || encerrado.load()) return;
    Post(std::move(tarefa));
    if (tarefasAvisadas.exchange(true)) return;  // a wake-up is on its way
    std::lock_guard lock(despertadorMutex);
    if (despertador != nullptr) QCoreApplication::postEvent(despertador, new QEvent(kEventoTarefas));
  }

  std::mutex despertadorMutex;          // despertador, as other threads post to it
  Despertador* despertador = nullptr;   // written on the main thread under the mutex
  std::atomic<bool> tarefasAvisadas{false};
  std::atomic<bool> encerrado{false};
};

Despertador::Despertador(TQtMainLoop::State& estado) : estado_(estado) {
  proximoTick.setSingleShot(true);
  proximoTick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&proximoTick, &QTimer::timeout, this, [this] {
    estado_.ServirTicks();
    estado_.Reagendar();
  });
}

bool Despertador::event(QEvent* evento) {
  if (evento->type() != kEventoTarefas) return QObject::event(evento);
  estado_.ServirTarefas();
  estado_.Reagendar();
  return true;
}

TQtMainLoop::TQtMainLoop() : state_(std::make_shared<State>()) {
  if (QCoreApplication::instance() == nullptr)
    throw EInvalidOperation("TQtMainLoop: no Qt application object");
  auto* despertador = new Despertador(*state_);
  std::lock_guard lock(state_->despertadorMutex);
  state_->despertador = despertador;
}

TQtMainLoop::~TQtMainLoop() {
  if (GetMainLoop() == this) SetMainLoop(nullptr);
  state_->encerrado.store(true);
  Despertador* despertador;
  {
    std::lock_guard lock(state_->despertadorMutex);
    despertador = std::exchange(state_->despertador, nullptr);
  }
  delete despertador;  // its pending event goes with it
  state_->DropTasks();
}

void TQtMainLoop::Post(std::function<void()> task) { state_->Postar(std::move(task)); }

std::unique_ptr<ITimer> TQtMainLoop::CreateTimer() {
  state_->RequireMainThread("CreateTimer");
  return std::make_unique<loopcore::Timer>(state_);
}

void TQtMainLoop::ProcessMessages() {
  state_->RequireMainThread("ProcessMessages");
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  state_->ServirTarefas();
  state_->ServirTicks();
  state_->Reagendar();
}

bool TQtMainLoop::IsMainThread() const { return state_->OnMainThread(); }

void TQtMainLoop::SetExceptionHandler(ExceptionHandler handler) { state_->SetExceptionHandler(std::move(handler)); }

void TQtMainLoop::Guardado(const std::function<void()>& trabalho) {
  state_->RequireMainThread("Guardado");
  state_->Guarded(trabalho);
}

}  // namespace norvex::janela
