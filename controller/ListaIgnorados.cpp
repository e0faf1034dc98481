/*
 * Keeps a private copy of the last list received and answers serial-number lookups against it,
 * with one semaphore guarding both the copying and the search. Iniciar has to run first: without
 * the semaphore Atualizar throws, while Contem just answers false.
 */
#include "controller/ListaIgnorados.h"

#include <utility>

#include "contracts/device/DBDispositivos_Intf.h"
#include "platform/Exceptions.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;
using contracts::device::ListaVeiculoCRC;
using contracts::device::TVeiculoCRC;

TListaIgnorados::TListaIgnorados(std::shared_ptr<TNorvexLogger> Logger) : logger_(std::move(Logger)) {}

TListaIgnorados::~TListaIgnorados() = default;

void TListaIgnorados::Iniciar(std::unique_ptr<TNorvexSemaphore> Semaforo) {
  recebida_ = false;
  semaforo_ = std::move(Semaforo);
}

void TListaIgnorados::Atualizar(const ListaVeiculoCRC& Lista) {
  if (!semaforo_)
    throw EInvalidOperation(std::string("TDMControleDispositivo.AtualizarListaIgnorados antes da criação"_ansi));
  // Set before the lock and the copy, so a list that is empty or fails midway still counts as
  // received, and Recebida can be true while the old list is in place.
  recebida_ = true;
  TNorvexSemaphoreLock guarda(*semaforo_);
  if (!lista_)
    lista_ = ListaVeiculoCRC::Create();
  else
    lista_->Clear();
  for (int i = 0; i < Lista.GetCount(); ++i) {
    const TVeiculoCRC* elemento = Lista.GetItems(i);
    if (elemento != nullptr)
      logger_->LogFmt("Adicionando Número Série para Lista de Ignorados: %s"_ansi, {elemento->NumeroSerie()}, false,
                      stError);
    std::unique_ptr<TVeiculoCRC> novo = TVeiculoCRC::Create();
    novo->Assign(elemento);
    lista_->Add(std::move(novo));
  }
}

bool TListaIgnorados::Contem(const std::string& NumeroSerie) const {
  if (!semaforo_) return false;
  TNorvexSemaphoreLock guarda(*semaforo_);
  // lista_ is null until the first Atualizar creates it.
  if (!lista_ || lista_->GetCount() == 0) return false;
  // A match on the first element gives index 0, so zero counts as found.
  return lista_->GetIndex("NumeroSerie", Variant(NumeroSerie), 0, contracts::kGetIndexAsText) >= 0;
}

}  // namespace norvex
