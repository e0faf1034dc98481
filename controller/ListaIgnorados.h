#pragma once

// TListaIgnorados: the controller's ignore list, the devices a replicated
// server still serves in full. Every "ListaIgnorados" request replaces it
// whole (Atualizar), whether or not the server asked for it; from the first
// one on the registration tick stops asking, also when it was empty. The
// list is replaced and searched under its semaphore, which has no time-out.
// One per controller, made with it; the semaphore comes with the creation
// handler (Iniciar).
#include <atomic>
#include <memory>
#include <string>

#include "contracts/device/DBDispositivos_Intf_Fwd.h"
#include "foundations/NorvexLogger.h"
#include "foundations/NorvexSemaphore.h"

namespace norvex {

class TListaIgnorados {
 public:
  // Logger gets a line for each device of a list that arrives.
  explicit TListaIgnorados(std::shared_ptr<TNorvexLogger> Logger);
  ~TListaIgnorados();
  TListaIgnorados(const TListaIgnorados&) = delete;
  TListaIgnorados& operator=(const TListaIgnorados&) = delete;

  // The creation handler's part: no list has arrived yet, and the list's
  // semaphore.
  void Iniciar(std::unique_ptr<TNorvexSemaphore> Semaforo);

  // Request thread: a deep copy of Lista becomes the list (the caller keeps
  // Lista). Before Iniciar: EInvalidOperation. A failed copy leaves the
  // elements copied so far.
  void Atualizar(const contracts::device::ListaVeiculoCRC& Lista);
  // Any thread: the device is on the list (its serial number compared
  // exactly); false while there is no list or it is empty.
  bool Contem(const std::string& NumeroSerie) const;
  // A list has arrived at least once.
  bool Recebida() const { return recebida_.load(); }

 private:
  const std::shared_ptr<TNorvexLogger> logger_;
  std::unique_ptr<TNorvexSemaphore> semaforo_;
  std::unique_ptr<contracts::device::ListaVeiculoCRC> lista_;  // under semaforo_
  std::atomic<bool> recebida_{false};
};

}  // namespace norvex
