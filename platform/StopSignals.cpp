/*
 * The constructor opens a non-blocking pipe and publishes its write end in a global, since a
 * signal handler receives no object pointer. The handler sends one byte per signal, and Take
 * drains them outside signal context. The destructor undoes these steps in reverse.
 */
#include "platform/StopSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Exceptions.h"

namespace norvex {

namespace {

// Its indexes also address anteriores_, whose three slots must cover every entry.
constexpr int kSinais[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> gEscrita{-1};

void AoSinal(int sinal) {
  // write may change errno, which the interrupted code may be about to read.
  const int salvo = errno;
  const int fd = gEscrita.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(sinal);
    // A full pipe already holds a stop request: the byte may be lost.
    [[maybe_unused]] const ssize_t escrito = ::write(fd, &byte, 1);
  }
  errno = salvo;
}

}  // namespace

TStopSignals::TStopSignals() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    throw EInOutError(std::string("TStopSignals: pipe: ") + std::strerror(errno));
  leitura_ = fds[0];
  escrita_ = fds[1];
  // Set before the handlers go in; otherwise an early signal would find -1 and be dropped.
  gEscrita.store(escrita_);
  struct sigaction acao{};
  acao.sa_handler = AoSinal;
  sigemptyset(&acao.sa_mask);
  acao.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSinais); ++i) sigaction(kSinais[i], &acao, &anteriores_[i]);
}

TStopSignals::~TStopSignals() {
  for (size_t i = 0; i < std::size(kSinais); ++i) sigaction(kSinais[i], &anteriores_[i], nullptr);
  gEscrita.store(-1);
  ::close(escrita_);
  ::close(leitura_);
}

std::vector<int> TStopSignals::Take() {
  std::vector<int> sinais;
  unsigned char buffer[64];
  for (;;) {
    const ssize_t lidos = ::read(leitura_, buffer, sizeof buffer);
    if (lidos > 0) {
      sinais.insert(sinais.end(), buffer, buffer + lidos);
      continue;
    }
    // An empty pipe fails with EAGAIN, which ends the loop.
    if (lidos < 0 && errno == EINTR) continue;
    return sinais;
  }
}

}  // namespace norvex
