#pragma once

// Broker-side helpers of the integration tests that play the platform's
// services: a SEND frame built as a peer writes it, and a listener that keeps
// the frames on some topics that answer to one read topic (tests share the
// broker and the topics, so every other frame is left out).
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RawStompClient.h"

namespace norvex::test {

// "SEND", the destination, the header lines as given ("name:value"), the body and NUL.
std::string FrameSend(const std::string& destino, const std::vector<std::string>& cabecalhos,
                      const std::string& corpo);

// The value of a JSON member of a body given as text or number, as it stands
// there (escapes left as they are); empty when it is missing.
std::string MembroJson(const std::string& corpo, const std::string& nome);

class OuvinteRespostas {
 public:
  // Subscribes to "/topic/norvex." + each topic before it returns.
  OuvinteRespostas(const BrokerAddress& broker, const std::vector<std::string>& topicos, std::string topicoResposta);
  ~OuvinteRespostas();
  OuvinteRespostas(const OuvinteRespostas&) = delete;
  OuvinteRespostas& operator=(const OuvinteRespostas&) = delete;

  // The frames that reached one topic, in arrival order.
  std::vector<RawFrame> Frames(const std::string& topico);
  size_t Quantos(const std::string& topico);
  // Their "Funcao" headers.
  std::vector<std::string> Funcoes(const std::string& topico);

 private:
  void Ler();

  const std::string topicoResposta_;
  RawStompClient cliente_;
  std::atomic<bool> parar_{false};
  std::mutex mutex_;
  std::map<std::string, std::vector<RawFrame>> frames_;  // by destination
  std::thread thread_;
};

}  // namespace norvex::test
