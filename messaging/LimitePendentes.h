#pragma once

// TLimitePendentes: a bound on work in flight, in items and in bytes. A
// reservation is held by whatever carries the item and gives its room back
// when the last copy of it goes; an item larger than the byte bound alone
// is still taken, by itself, once nothing else is held. The communication
// manager bounds what is on the road to the broker with one; the broker
// reader bounds the bodies of its live request threads with another.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace norvex {

class TLimitePendentes : public std::enable_shared_from_this<TLimitePendentes> {
 public:
  TLimitePendentes(int Itens, int64_t Bytes) : maxItens_(Itens), maxBytes_(Bytes) {}

  // Waits at most EsperaMs for room; nothing when there was none.
  std::shared_ptr<const void> Reservar(int64_t Bytes, uint32_t EsperaMs) {
    std::unique_lock lock(mutex_);
    auto cabe = [&] { return itens_ < maxItens_ && (itens_ == 0 || bytes_ + Bytes <= maxBytes_); };
    if (!liberado_.wait_for(lock, std::chrono::milliseconds(EsperaMs), cabe)) return nullptr;
    ++itens_;
    bytes_ += Bytes;
    return std::make_shared<const Reserva>(shared_from_this(), Bytes);
  }
  int Itens() const {
    std::lock_guard lock(mutex_);
    return itens_;
  }
  int64_t Bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  int MaxItens() const { return maxItens_; }
  int64_t MaxBytes() const { return maxBytes_; }

 private:
  struct Reserva {
    Reserva(std::shared_ptr<TLimitePendentes> limite, int64_t bytes) : limite_(std::move(limite)), bytes_(bytes) {}
    ~Reserva() { limite_->Liberar(bytes_); }
    const std::shared_ptr<TLimitePendentes> limite_;
    const int64_t bytes_;
  };

  void Liberar(int64_t bytes) {
    {
      std::lock_guard lock(mutex_);
      --itens_;
      bytes_ -= bytes;
    }
    liberado_.notify_all();
  }

  const int maxItens_;
  const int64_t maxBytes_;
  mutable std::mutex mutex_;
  std::condition_variable liberado_;
  int itens_ = 0;
  int64_t bytes_ = 0;
};

}  // namespace norvex
