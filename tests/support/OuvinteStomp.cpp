/*
 * Keeps the STOMP frames that pass a filter and lets tests block until one of interest is there. A
 * reader thread takes over the client once the subscriptions are sent, appends to frames_ under
 * mutex_ and signals chegou_; the waiting methods test the list under the same mutex.
 */
#include "OuvinteStomp.h"

#include <utility>

namespace norvex::test {

OuvinteStomp::OuvinteStomp(const BrokerAddress& broker, const std::string& destino, Filtro filtro)
    : OuvinteStomp(broker, std::vector<std::string>{destino}, std::move(filtro)) {}

OuvinteStomp::OuvinteStomp(const BrokerAddress& broker, const std::vector<std::string>& destinos, Filtro filtro)
    : filtro_(std::move(filtro)) {
  cliente_.Login(broker);
  for (const std::string& destino : destinos) cliente_.Subscribe(destino);
  thread_ = std::thread([this] { Ler(); });
}

OuvinteStomp::~OuvinteStomp() {
  parar_ = true;
  thread_.join();
}

std::vector<RawFrame> OuvinteStomp::Frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::optional<RawFrame> OuvinteStomp::Aguardar(const std::string& funcao, int maximoMs) const {
  std::unique_lock lock(mutex_);
  std::optional<RawFrame> achado;
  // The list is searched before the first wait, so a frame that came earlier counts. Nothing is
  // consumed: asking again for the same funcao returns the same, earliest frame.
  chegou_.wait_for(lock, std::chrono::milliseconds(maximoMs), [&] {
    for (const RawFrame& f : frames_) {
      if (f.Header("Funcao") == funcao) {
        achado = f;
        return true;
      }
    }
    return false;
  });
  return achado;
}

bool OuvinteStomp::AguardarQue(const std::function<bool(const std::vector<RawFrame>&)>& pronto,
                               int maximoMs) const {
  std::unique_lock lock(mutex_);
  // The predicate runs with mutex_ held, so it must use the list it is given; calling Frames()
  // from it would lock the mutex twice.
  return chegou_.wait_for(lock, std::chrono::milliseconds(maximoMs), [&] { return pronto(frames_); });
}

void OuvinteStomp::Ler() {
  while (!parar_) {
    std::optional<std::string> frame;
    try {
      frame = cliente_.ReadFrame(100);
    } catch (const std::exception&) {
      // An exception leaving the thread would end the test process. The frames kept so far stay
      // readable, and later waits simply run to their bound.
      return;
    }
    if (!frame) continue;
    RawFrame partes = SplitRawFrame(*frame);
    // The filter runs on the reader thread, outside the lock; state it shares with the test needs
    // its own protection. An empty filter keeps all frames.
    if (filtro_ && !filtro_(partes)) continue;
    {
      std::lock_guard lock(mutex_);
      frames_.push_back(std::move(partes));
    }
    chegou_.notify_all();
  }
}

}  // namespace norvex::test
