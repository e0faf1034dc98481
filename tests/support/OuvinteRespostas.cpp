/*
 * Builds SEND frames, picks single members out of JSON bodies, and collects the frames addressed
 * to one reply topic. The listener logs in and subscribes on the caller's thread, then leaves the
 * connection to a reader thread that files matching frames by destination under mutex_, where the
 * query methods copy them out.
 */
#include "OuvinteRespostas.h"

#include <stdexcept>

namespace norvex::test {

std::string FrameSend(const std::string& destino, const std::vector<std::string>& cabecalhos,
                      const std::string& corpo) {
  std::string frame = "SEND\ndestination:" + destino + "\n";
  for (const std::string& c : cabecalhos) frame += c + "\n";
  // The NUL that ends a STOMP frame is added as a char; as the literal "\0" it would add nothing.
  return frame + "\n" + corpo + '\0';
}

// A plain text search, not a parser: the first match wins, at whatever depth, and the value must
// follow the colon without a space. With {"A":5,"B":"x"}, A gives 5 and B gives x without its
// quotes.
std::string MembroJson(const std::string& corpo, const std::string& nome) {
  const std::string chave = "\"" + nome + "\":";
  size_t p = corpo.find(chave);
  if (p == std::string::npos) return {};
  p += chave.size();
  if (p < corpo.size() && corpo[p] == '"') {
    const size_t fim = corpo.find('"', p + 1);
    return corpo.substr(p + 1, fim == std::string::npos ? std::string::npos : fim - p - 1);
  }
  const size_t fim = corpo.find_first_of(",}", p);
  return corpo.substr(p, fim == std::string::npos ? std::string::npos : fim - p);
}

OuvinteRespostas::OuvinteRespostas(const BrokerAddress& broker, const std::vector<std::string>& topicos,
                                   std::string topicoResposta)
    : topicoResposta_(std::move(topicoResposta)) {
  cliente_.Login(broker);
  for (const std::string& topico : topicos) cliente_.Subscribe("/topic/norvex." + topico);
  thread_ = std::thread([this] { Ler(); });
}

OuvinteRespostas::~OuvinteRespostas() {
  // Ler looks at the flag between reads; the join must end before the members it uses are
  // destroyed.
  parar_ = true;
  thread_.join();
}

std::vector<RawFrame> OuvinteRespostas::Frames(const std::string& topico) {
  std::lock_guard lock(mutex_);
  // A topic without frames gets an empty entry here, which is why the method is not const. The
  // copy lets the caller read without the lock.
  return frames_["/topic/norvex." + topico];
}

size_t OuvinteRespostas::Quantos(const std::string& topico) { return Frames(topico).size(); }

std::vector<std::string> OuvinteRespostas::Funcoes(const std::string& topico) {
  std::vector<std::string> funcoes;
  // A missing header gives an empty text, so positions match those of Frames.
  for (const RawFrame& f : Frames(topico)) funcoes.push_back(f.Header("Funcao").value_or(""));
  return funcoes;
}

void OuvinteRespostas::Ler() {
  while (!parar_) {
    std::optional<std::string> frame;
    try {
      frame = cliente_.ReadFrame(100);
    } catch (const std::runtime_error&) {
      return;  // the connection ended
    }
    if (!frame) continue;
    RawFrame partes = SplitRawFrame(*frame);
    // A frame without the header also differs, and is dropped.
    if (partes.Header("TopicoResposta") != topicoResposta_) continue;  // another test's
    std::lock_guard lock(mutex_);
    frames_[partes.Header("destination").value_or("")].push_back(std::move(partes));
  }
}

}  // namespace norvex::test
