#pragma once

// A raw STOMP subscriber for the integration and program tests: it keeps the
// frames of its destinations that pass a filter (tests share the broker and
// its topics), in arrival order, and lets a test wait for them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RawStompClient.h"

namespace norvex::test {

class OuvinteStomp {
 public:
  using Filtro = std::function<bool(const RawFrame&)>;
  OuvinteStomp(const BrokerAddress& broker, const std::string& destino, Filtro filtro);
  // Subscribed to every destination before it returns.
  OuvinteStomp(const BrokerAddress& broker, const std::vector<std::string>& destinos, Filtro filtro);
  ~OuvinteStomp();
  OuvinteStomp(const OuvinteStomp&) = delete;
  OuvinteStomp& operator=(const OuvinteStomp&) = delete;

  std::vector<RawFrame> Frames() const;
  // Waits at most the bound for a kept frame whose "Funcao" header is funcao.
  std::optional<RawFrame> Aguardar(const std::string& funcao, int maximoMs) const;
  // Waits at most the bound until the kept frames satisfy the predicate;
  // whether they did.
  bool AguardarQue(const std::function<bool(const std::vector<RawFrame>&)>& pronto, int maximoMs) const;

 private:
  void Ler();

  const Filtro filtro_;
  RawStompClient cliente_;
  std::atomic<bool> parar_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable chegou_;
  std::vector<RawFrame> frames_;
  std::thread thread_;
};

}  // namespace norvex::test
