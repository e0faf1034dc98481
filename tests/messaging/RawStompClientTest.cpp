// The raw peer the integration tests and the benchmarks read the broker's
// frames with, against a loopback socket of the test's own: frames cut
// anywhere on the wire come out whole and byte for byte, in place as well
// as copied, however often its buffer moves and grows underneath.
#include "support/RawStompClient.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace norvex::test {
namespace {

using namespace std::string_literals;

// A client connected to a socket the test writes on.
class Par {
 public:
  Par() {
    int porta = 0;
    escuta_ = ListenOnLoopback(1, porta);
    cliente.Open("127.0.0.1", porta);
    pollfd p{escuta_, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) throw std::runtime_error("no connection to accept");
    lado_ = accept4(escuta_, nullptr, nullptr, SOCK_CLOEXEC);
    if (lado_ < 0) throw std::runtime_error("accept failed");
  }
  ~Par() {
    if (lado_ >= 0) close(lado_);
    close(escuta_);
  }
  void Escrever(const std::string& bytes) const {
    std::size_t feito = 0;
    while (feito < bytes.size()) {
      const ssize_t n = send(lado_, bytes.data() + feito, bytes.size() - feito, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      feito += static_cast<std::size_t>(n);
    }
  }
  void Fechar() {
    close(lado_);
    lado_ = -1;
  }

  RawStompClient cliente;

 private:
  int escuta_ = -1;
  int lado_ = -1;
};

// What is written, and the frames that are whole once it came.
struct Pedaco {
  std::string bytes;
  std::vector<std::string> quadros;
};
struct CasoQuadros {
  const char* nome;
  std::vector<Pedaco> pedacos;
};

const std::string kGrande(300000, 'g');

const CasoQuadros kCasosQuadros[] = {
    {"line ends between frames are skipped",
     {{"\n\r\nMESSAGE\na:1\n\nx\0\nRECEIPT\nreceipt-id:7\n\n\0"s,
       {"MESSAGE\na:1\n\nx\0"s, "RECEIPT\nreceipt-id:7\n\n\0"s}}}},
    {"a frame cut in its command, its headers and its body",
     {{"MESS", {}},
      {"AGE\ndestination:/topic/x\n", {}},
      {"\nbo", {}},
      {"dy"s + '\0', {"MESSAGE\ndestination:/topic/x\n\nbody\0"s}}}},
    {"content-length takes NUL bytes into the body",
     {{"MESSAGE\ncontent-length:5\n\nab\0"s, {}}, {"de", {}}, {"\0"s, {"MESSAGE\ncontent-length:5\n\nab\0de\0"s}}}},
    {"headers that end in CR LF", {{"MESSAGE\r\nfoo:bar\r\n\r\nbody\0"s, {"MESSAGE\r\nfoo:bar\r\n\r\nbody\0"s}}}},
    {"a frame larger than the buffer behind a small one",
     {{"RECEIPT\nreceipt-id:1\n\n\0MESSAGE\ncontent-length:300000\n\n"s + kGrande.substr(0, 100000),
       {"RECEIPT\nreceipt-id:1\n\n\0"s}},
      {kGrande.substr(100000, 150000), {}},
      {kGrande.substr(250000) + '\0' + "MESSAGE\n\nz" + '\0',
       {"MESSAGE\ncontent-length:300000\n\n" + kGrande + '\0', "MESSAGE\n\nz\0"s}}}},
};

class QuadrosCortados : public ::testing::TestWithParam<CasoQuadros> {};

TEST_P(QuadrosCortados, SaemInteirosEExatos) {
  for (bool copiado : {true, false}) {
    SCOPED_TRACE(copiado ? "ReadFrame" : "NextFrame");
    Par par;
    auto ler = [&](int esperaMs) -> std::optional<std::string> {
      if (copiado) return par.cliente.ReadFrame(esperaMs);
      std::optional<RawFrameView> q = par.cliente.NextFrame(esperaMs);
      if (!q) return std::nullopt;
      return std::string(q->raw);
    };
    for (const Pedaco& p : GetParam().pedacos) {
      par.Escrever(p.bytes);
      for (const std::string& esperado : p.quadros) {
        const std::optional<std::string> quadro = ler(10000);
        ASSERT_TRUE(quadro.has_value()) << "expected: " << esperado.substr(0, 60);
        EXPECT_EQ(*quadro, esperado);
      }
      EXPECT_EQ(ler(0), std::nullopt);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RawStompClient, QuadrosCortados, ::testing::ValuesIn(kCasosQuadros));

TEST(RawStompClient, AVistaDoQuadroSeparaComandoCabecalhosECorpo) {
  Par par;
  par.Escrever("MESSAGE\r\nFuncao:A\r\nFuncao:B\r\nvazio:\r\ncontent-length:3\r\n\r\na\0b\0"s);
  const std::optional<RawFrameView> q = par.cliente.NextFrame(10000);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->command, "MESSAGE");
  EXPECT_EQ(q->headers, "Funcao:A\r\nFuncao:B\r\nvazio:\r\ncontent-length:3\r\n");
  EXPECT_EQ(q->Header("Funcao"), "A");  // the first of duplicate headers
  EXPECT_EQ(q->Header("vazio"), "");
  EXPECT_EQ(q->Header("Funca"), std::nullopt);
  EXPECT_EQ(q->Header("content-length"), "3");
  EXPECT_EQ(q->body, "a\0b"s);
}

// Frames of every size across the reads, while the buffer moves what is
// left to its front and grows: each comes out as written, in order.
TEST(RawStompClient, MilharesDeQuadrosEmPedacosQuaisquer) {
  Par par;
  std::vector<std::string> quadros;
  std::string tudo;
  for (int i = 0; i < 3000; ++i) {
    std::string quadro = "MESSAGE\nseq:" + std::to_string(i) + "\n";
    const std::string corpo(static_cast<std::size_t>((i * 7919) % 5000), static_cast<char>('a' + i % 26));
    if (i % 3 == 0) quadro += "content-length:" + std::to_string(corpo.size() + 1) + "\n\n" + corpo + '\0';
    else quadro += "\n" + corpo;
    quadro += '\0';
    tudo += quadro + (i % 5 == 0 ? "\n" : "");
    quadros.push_back(std::move(quadro));
  }
  std::thread escritor([&] {
    try {
      for (std::size_t pos = 0; pos < tudo.size(); pos += 10007) par.Escrever(tudo.substr(pos, 10007));
    } catch (const std::exception&) {
      // The reader gave up and closed its side.
    }
  });
  for (std::size_t i = 0; i < quadros.size(); ++i) {
    std::optional<std::string> quadro;
    if (i % 2 == 0) {
      if (std::optional<RawFrameView> q = par.cliente.NextFrame(10000)) quadro = std::string(q->raw);
    } else {
      quadro = par.cliente.ReadFrame(10000);
    }
    if (quadro != quadros[i]) {
      ADD_FAILURE() << "frame " << i << ": " << quadro.value_or("nothing").substr(0, 60);
      par.cliente.Close();
      break;
    }
  }
  escritor.join();
}

TEST(RawStompClient, OFimDaConexaoInterrompeALeitura) {
  Par par;
  par.Escrever("MESSAGE\n\nmeio");
  par.Fechar();
  EXPECT_THROW(par.cliente.NextFrame(10000), std::runtime_error);
}

}  // namespace
}  // namespace norvex::test
