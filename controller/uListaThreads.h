#pragma once

// TListaThreads: the registry's list of command threads in order of entry,
// with its indexes (by serial number, by command code, by thread) and the
// tree that gives an entry's position among the entries. A search by device
// or by code reaches only that device's or that code's entries, and an
// entry's position costs the logarithm of the list's length, however many
// entries left before it.
//
// It has no lock of its own: its owner (TRegistroThreads) guards it with
// the registry's lock.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace norvex {

class TThread;
class TThreadProcessador;

class TListaThreads {
 public:
  // One place of the list; a removed entry leaves a hole (no thread) until
  // the list is compacted.
  struct Entrada {
    std::shared_ptr<TThreadProcessador> thread;
    std::string serie;      // the serial number it is indexed under
    int32_t codigo = 0;     // the command code it is indexed under
    bool aIniciar = false;  // entered to be started: it runs from its entry on
  };
  using Lugares = std::vector<size_t>;  // places in entry order

  // Appends the thread under its serial number and command code as they
  // stand; its position.
  int64_t Entrar(const std::shared_ptr<TThreadProcessador>& Thread, bool AIniciar);
  // Removes the entry of the place. Places, and the index lists of places
  // handed out before, are not valid after it: the list may be compacted.
  void Retirar(size_t Lugar);
  // Removes the thread's entry, when it has one.
  void RetirarThread(const TThread* Thread);
  // The place of the thread's entry.
  std::optional<size_t> LugarDe(const TThread* Thread) const;
  // The entry's index among the entries (the holes before it do not count).
  int64_t Posicao(size_t Lugar) const;
  // The entry is indexed under another serial number from now on.
  void Reindexar(size_t Lugar, const std::string& NumeroSerie);
  // The entry counts as entered to be started from now on.
  void MarcarAIniciar(size_t Lugar) { lista_[Lugar].aIniciar = true; }

  // The places of a device's or a code's entries, in entry order (none: no entry).
  const Lugares* DoDispositivo(const std::string& NumeroSerie) const;
  const Lugares* DoCodigo(int32_t CodigoComando) const;

  const Entrada& operator[](size_t Lugar) const { return lista_[Lugar]; }
  // Every place in entry order, holes included.
  const std::vector<Entrada>& Entradas() const { return lista_; }
  // The entries.
  size_t Ocupados() const { return ocupados_; }
  // Their threads in entry order.
  std::vector<std::shared_ptr<TThreadProcessador>> Threads() const;

 private:
  void Compactar();
  void ReconstruirContagem(size_t Capacidade);
  void Contar(size_t Lugar, int32_t Delta);

  std::vector<Entrada> lista_;     // in entry order, with holes
  size_t ocupados_ = 0;            // places that hold a thread
  std::vector<int32_t> contagem_;  // Fenwick tree of the occupied places: an entry's position
  std::unordered_map<std::string, Lugares> porSerie_;
  std::unordered_map<int32_t, Lugares> porCodigo_;
  std::unordered_map<const TThread*, size_t> porThread_;
};

}  // namespace norvex
