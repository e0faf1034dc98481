/*
 * Keeps command threads in a list of numbered places, with indexes and a counting tree that refer
 * to a thread by its place. Entrar, Retirar and Reindexar change the list and the affected indexes
 * together, so a search never meets a hole. A removal blanks its place and leaves the others where
 * they are until Compactar closes the holes, renumbers the places and rebuilds indexes and tree
 * from the list. Places are internal numbers; Posicao turns one into a position that skips holes.
 */
#include "controller/uListaThreads.h"

#include <algorithm>

#include "controller/uThreadProcessador.h"

namespace norvex {

namespace {

// Removes one place from an index's list of places; the key goes with its last place.
template <class Indice, class Chave>
void TirarDoIndice(Indice& Indice_, const Chave& Chave_, size_t Lugar) {
  auto it = Indice_.find(Chave_);
  if (it == Indice_.end()) return;
  std::erase(it->second, Lugar);
  if (it->second.empty()) Indice_.erase(it);
}

// Holes tolerated before the list is compacted: compacting costs the list's
// length, so it waits until the holes outnumber the entries.
constexpr size_t kBuracosMinimos = 256;

}  // namespace

int64_t TListaThreads::Entrar(const std::shared_ptr<TThreadProcessador>& Thread, bool AIniciar) {
  const size_t lugar = lista_.size();
  Entrada e;
  e.thread = Thread;
  e.serie = Thread->NumeroSerie();
  e.codigo = Thread->CodigoComando();
  e.aIniciar = AIniciar;
  porSerie_[e.serie].push_back(lugar);
  porCodigo_[e.codigo].push_back(lugar);
  porThread_[Thread.get()] = lugar;
  lista_.push_back(std::move(e));
  ++ocupados_;
  // The tree needs index lugar + 1, so its size must exceed the list's. The first entry builds it
  // for 64 places (size 65) and the 65th rebuilds it for 130. A rebuild already counts the new
  // entry, hence the else.
  if (lista_.size() >= contagem_.size()) ReconstruirContagem(std::max<size_t>(64, lista_.size() * 2));
  else Contar(lugar, 1);
  return static_cast<int64_t>(ocupados_) - 1;
}

void TListaThreads::Retirar(size_t Lugar) {
  Entrada& e = lista_[Lugar];
  // The indexes go first, because blanking the entry loses the keys they are found by.
  TirarDoIndice(porSerie_, e.serie, Lugar);
  TirarDoIndice(porCodigo_, e.codigo, Lugar);
  porThread_.erase(e.thread.get());
  e = Entrada{};
  --ocupados_;
  Contar(Lugar, -1);
  const size_t buracos = lista_.size() - ocupados_;
  if (buracos > kBuracosMinimos && buracos > ocupados_) Compactar();
}

void TListaThreads::RetirarThread(const TThread* Thread) {
  if (const std::optional<size_t> lugar = LugarDe(Thread)) Retirar(*lugar);
}

std::optional<size_t> TListaThreads::LugarDe(const TThread* Thread) const {
  auto it = porThread_.find(Thread);
  if (it == porThread_.end()) return std::nullopt;
  return it->second;
}

void TListaThreads::Compactar() {
  std::erase_if(lista_, [](const Entrada& e) { return !e.thread; });
  porSerie_.clear();
  porCodigo_.clear();
  porThread_.clear();
  for (size_t i = 0; i < lista_.size(); ++i) {
    porSerie_[lista_[i].serie].push_back(i);
    porCodigo_[lista_[i].codigo].push_back(i);
    porThread_[lista_[i].thread.get()] = i;
  }
  ReconstruirContagem(std::max<size_t>(64, lista_.size() * 2));
}

// The tree over places 0 .. Capacidade - 1 (index 1-based inside), built in one pass.
void TListaThreads::ReconstruirContagem(size_t Capacidade) {
  contagem_.assign(Capacidade + 1, 0);
  for (size_t i = 0; i < lista_.size(); ++i)
    if (lista_[i].thread) contagem_[i + 1] += 1;
  for (size_t i = 1; i <= Capacidade; ++i) {
    // i & (~i + 1) is the lowest set bit of i: for i = 6 it is 2, so node 6 adds its count to node
    // 8.
    const size_t pai = i + (i & (~i + 1));
    if (pai <= Capacidade) contagem_[pai] += contagem_[i];
  }
}

void TListaThreads::Contar(size_t Lugar, int32_t Delta) {
  for (size_t i = Lugar + 1; i < contagem_.size(); i += i & (~i + 1)) contagem_[i] += Delta;
}

int64_t TListaThreads::Posicao(size_t Lugar) const {
  int64_t n = 0;
  // Sums the places before Lugar, not Lugar itself: for place 6, node 6 covers places 4 and 5, and
  // node 4 covers 0 to 3.
  for (size_t i = Lugar; i > 0; i -= i & (~i + 1)) n += contagem_[i];
  return n;
}

void TListaThreads::Reindexar(size_t Lugar, const std::string& NumeroSerie) {
  Entrada& e = lista_[Lugar];
  if (e.serie == NumeroSerie) return;
  TirarDoIndice(porSerie_, e.serie, Lugar);
  Lugares& lugares = porSerie_[NumeroSerie];
  // Inserted by place, not appended: the searches rely on entry order to decide which match is
  // first or last.
  lugares.insert(std::upper_bound(lugares.begin(), lugares.end(), Lugar), Lugar);
  e.serie = NumeroSerie;
}

const TListaThreads::Lugares* TListaThreads::DoDispositivo(const std::string& NumeroSerie) const {
  auto it = porSerie_.find(NumeroSerie);
  return it == porSerie_.end() ? nullptr : &it->second;
}

const TListaThreads::Lugares* TListaThreads::DoCodigo(int32_t CodigoComando) const {
  auto it = porCodigo_.find(CodigoComando);
  return it == porCodigo_.end() ? nullptr : &it->second;
}

std::vector<std::shared_ptr<TThreadProcessador>> TListaThreads::Threads() const {
  std::vector<std::shared_ptr<TThreadProcessador>> threads;
  threads.reserve(ocupados_);
  for (const Entrada& e : lista_)
    if (e.thread) threads.push_back(e.thread);
  return threads;
}

}  // namespace norvex
