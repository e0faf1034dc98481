// The controller against the real broker: it registers, asks for the
// time-zone list and the ignore list, takes their answers, hands requests
// to its edition and sends its alarm reports; a raw STOMP peer plays the
// database service and checks the frames byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ControllerTestSupport.h"
#include "contracts/device/DBDispositivos_Intf.h"
#include "controller/DataModuleControleDispositivo.h"
#include "editions/common/uDecodificacao.h"
#include "editions/common/uDecodificadorAlarmes.h"
#include "foundations/ConstantesQuadrel.h"
#include "messaging/uGerenteComunicacao.h"
#include "platform/MainLoop.h"
#include "platform/Thread.h"
#include "platform/Win1252.h"
#include "support/RawStompClient.h"
#include "support/TestSupport.h"

namespace norvex {
namespace {

using namespace norvex::literals;
// An explicit conversion, because a std::string parameter such as the one of LogTem does not take
// a string_view by itself.
std::string A(std::string_view ansi) { return std::string(ansi); }

// Builds a frame by plain concatenation: nothing is escaped, so each entry of cabecalhos must be a
// complete "Name:value" line. No content-length is written, so the body ends at its first NUL and
// must hold none itself. With destination "/topic/x", header "Funcao:Processar" and body "{}" the
// result is "SEND\ndestination:/topic/x\nFuncao:Processar\n\n{}\0".
std::string Enviar(const std::string& destino, const std::vector<std::string>& cabecalhos, const std::string& corpo) {
  std::string frame = "SEND\ndestination:" + destino + "\n";
  for (const std::string& c : cabecalhos) frame += c + "\n";
  // The NUL is appended as a char; the literal "\0" would be read as an empty C string and the
  // frame would never end.
  return frame + "\n" + corpo + '\0';
}

// Keeps the frames on the database service's topic that answer to one
// read topic (other tests share the broker and the topic).
class OuvinteServico {
 public:
  OuvinteServico(const test::BrokerAddress& broker, std::string topicoResposta)
      : topicoResposta_(std::move(topicoResposta)) {
    // Login and subscription come before the thread starts, so a failure here throws with no
    // thread to join, and afterwards only the reader thread uses cliente_.
    cliente_.Login(broker);
    cliente_.Subscribe("/topic/norvex.DBDispositivos");
    thread_ = std::thread([this] { Ler(); });
  }
  // The flag is seen once the current bounded read returns. The join has to finish before the
  // members go: Ler() uses them, and destroying a joinable std::thread terminates the program.
  ~OuvinteServico() {
    parar_ = true;
    thread_.join();
  }
  // Returns a copy, so a test can walk the frames while the reader thread goes on adding to them.
  // Two calls in a row may therefore differ.
  std::vector<test::RawFrame> Frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  // Takes no lock of its own: Frames() locks already and the mutex is not recursive. The frames
  // are moved out of that private copy, so frames_ keeps them. The name is compared exactly, with
  // case.
  std::vector<test::RawFrame> Frames(const std::string& funcao) {
    std::vector<test::RawFrame> achados;
    for (auto& f : Frames())
      if (f.Header("Funcao") == funcao) achados.push_back(std::move(f));
    return achados;
  }

 private:
  void Ler() {
    while (!parar_) {
      std::optional<std::string> frame;
      try {
        frame = cliente_.ReadFrame(100);
      } catch (const std::exception&) {
        // An exception that left the thread function would end the process. The thread stops
        // instead and the frames kept so far stay readable; a test waiting for more then runs into
        // its time limit.
        return;
      }
      if (!frame) continue;
      test::RawFrame partes = test::SplitRawFrame(*frame);
      // A frame without the header compares unequal as well and is dropped.
      if (partes.Header("TopicoResposta") != topicoResposta_) continue;
      std::lock_guard lock(mutex_);
      frames_.push_back(std::move(partes));
    }
  }

  const std::string topicoResposta_;
  test::RawStompClient cliente_;
  std::atomic<bool> parar_{false};
  std::mutex mutex_;
  std::vector<test::RawFrame> frames_;
  std::thread thread_;
};

constexpr TDateTime kAgora = 46190.25;  // 17/06/26 06:00, the controller's wall clock

class ControllerBrokerTest : public test::BrokerTest {
 protected:
  void SetUp() override {
    test::BrokerTest::SetUp();
    // The base may skip the test. TearDown() still runs then, with controle_ and ouvinte_ null and
    // pasta_ empty, which is why it checks for them.
    if (IsSkipped()) return;
    SetMainLoop(&loop_);
    // The record of edition calls is not part of the fixture, so calls left by an earlier test
    // could satisfy a wait in this one.
    test::LimparChamadasEdicao();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Test name plus process id: for process 4711 a topic reads "ctl.<test name>.4711", so
    // parallel runs on the same broker do not take each other's frames.
    sufixo_ = std::string(info->name()) + "." + std::to_string(getpid());
    topico_ = "ctl." + sufixo_;
    identificador_ = "ctl-" + sufixo_;
    pasta_ = test::MakeTempFolder("controle-broker");
    // Must exist before Criar(). The Identificador written here is the value the tests expect back
    // in the Sender header.
    test::EscreverArquivo(pasta_ + "wexlor.dat", "[ActiveMQ]\nIP=" + broker_.host + "\nPorta=" +
                                                      std::to_string(broker_.port) + "\nIdentificador=" +
                                                      identificador_ + "\n[Configuracao]\nReplicado=1\n"
                                                      "TimeOutDB=00:00:30\n");
    ambiente_.PastaExecutavel = pasta_;
    ambiente_.NomeExecutavel = "wexlor";
    ambiente_.Agora = [] { return kAgora; };
    ambiente_.PausaConsulta = [](uint32_t) {};
    ambiente_.Loop = &loop_;
    ambiente_.Gerente = TGerenteComunicacao::Criar();
    ambiente_.RelatorioFalhas = &relatorio_;
    ambiente_.CriarRegistro = [this](TDMControleDispositivo&) {
      return std::make_unique<test::RegistroGravador>(eventos_);
    };
    envio_.Login(broker_);
    // The listener subscribes before any test calls Criar(), since a topic does not keep messages
    // for later subscribers and the first request would be lost.
    ouvinte_ = std::make_unique<OuvinteServico>(broker_, topico_);
  }

  // The controller ends first, while the listener and the loop still exist. The loop pointer is
  // withdrawn only after the wait for the threads, and before loop_ itself is destroyed.
  void TearDown() override {
    if (controle_) EncerrarDMPrincipal();
    controle_.reset();
    ouvinte_.reset();
    EXPECT_TRUE(TThread::WaitForAll(10000));
    SetMainLoop(nullptr);
    (void)TNorvexLogger::AguardarGravacao();  // no line of ours is written into the folder after it goes
    // A failed test leaves its folder, with the log, for inspection.
    if (!pasta_.empty() && !HasFailure()) std::filesystem::remove_all(pasta_);
  }

  void Criar() { controle_ = CriarDMPrincipal<test::TDMPrincipalTeste>(ambiente_, topico_); }
  // Dereferences controle_, so it is valid only after Criar().
  std::string Log() const { return test::LerLog(pasta_, *controle_->Logger()); }
  bool LogTem(const std::string& texto) const { return Log().find(texto) != std::string::npos; }
  // Serves the loop until the predicate holds (at most the bound).
  bool Servir(const std::function<bool()>& predicado, uint32_t maximoMs = 20000) {
    // The loop runs on the test's own thread, so a loop event is handled only while a test is in
    // here; a plain sleep would not let the controller advance.
    return loop_.RunUntil(predicado, maximoMs);
  }
  void Responder(const std::string& funcao, const std::string& corpo) {
    envio_.Write(Enviar("/topic/norvex." + topico_, {"Sender:DBDispositivos-" + sufixo_, "Funcao:" + funcao}, corpo));
  }

  // The frame of a request without parameters, as the writer sends it.
  void VerificarPedidoSemCorpo(const test::RawFrame& frame, const std::string& funcao) {
    EXPECT_EQ(frame.command, "MESSAGE");
    EXPECT_EQ(frame.Header("destination"), "/topic/norvex.DBDispositivos");
    EXPECT_EQ(frame.Header("Sender"), identificador_);
    EXPECT_EQ(frame.Header("Funcao"), funcao);
    EXPECT_EQ(frame.Header("TopicoResposta"), topico_);
    EXPECT_TRUE(frame.Header("DataHoraEnvio").has_value());
    EXPECT_FALSE(frame.Header("Receiver").has_value());
    // ActiveMQ relays a SEND without content-length as a text message and one with it as a bytes
    // message, so its absence here shows that the writer sent none.
    EXPECT_FALSE(frame.Header("content-length").has_value());
    EXPECT_EQ(frame.body, "");
    // Counts the raw lines, because a lookup by name would not reveal a repeated header. The colon
    // in each prefix keeps longer names from matching.
    for (const char* nome : {"Sender:", "Funcao:", "TopicoResposta:", "DataHoraEnvio:"})
      EXPECT_EQ(std::count_if(frame.headerLines.begin(), frame.headerLines.end(),
                              [&](const std::string& l) { return l.rfind(nome, 0) == 0; }),
                1)
          << nome;
  }

  // Declared ahead of ambiente_ and controle_, which refer to it, so it is destroyed after them.
  RealTimeLoop loop_;
  std::string sufixo_, topico_, identificador_, pasta_;
  test::RelatorioInativo relatorio_;
  std::shared_ptr<test::Eventos> eventos_ = std::make_shared<test::Eventos>();
  TAmbienteControle ambiente_;
  test::RawStompClient envio_;
  std::unique_ptr<OuvinteServico> ouvinte_;
  std::shared_ptr<test::TDMPrincipalTeste> controle_;
};

// One vehicle and no company, which gives the "00 Empresas e 01 Veículos" of the log line.
const char* kListaHorario =
    R"({"Mensagem":{"ListaVeiculos":[{"NumeroSerie":"00000003","UsarGMTOperacao":"True","FusoHorarioOficial":-2,)"
    R"("FusoHorarioVerao":-2}],"ListaEmpresas":[]}})";

TEST_F(ControllerBrokerTest, ConectaPedeAsListasEAceitaAsRespostas) {
  Criar();
  ASSERT_TRUE(Servir([&] { return !ouvinte_->Frames("getListaHorarioGMT").empty(); }));
  auto pedidos = ouvinte_->Frames();
  // Exactly one frame: the ignore list must not have been asked for while this request is still
  // open.
  ASSERT_EQ(pedidos.size(), 1u);
  VerificarPedidoSemCorpo(pedidos[0], "getListaHorarioGMT");

  // The ignore list is asked for once the time-zone request has ended.
  Responder("getListaHorarioGMT", kListaHorario);
  ASSERT_TRUE(Servir([&] { return !ouvinte_->Frames("SolicitarListaIgnorados").empty(); }));
  EXPECT_TRUE(LogTem(A("PedirHorarioGMT - Lista de horário de GMT OK [00 Empresas e 01 Veículos]"_ansi)));
  pedidos = ouvinte_->Frames();
  ASSERT_EQ(pedidos.size(), 2u);
  VerificarPedidoSemCorpo(pedidos[1], "SolicitarListaIgnorados");
  // Both offsets in the list are -2, so the result is the same whichever applies, and it equals
  // none of the arguments passed.
  EXPECT_EQ(controle_->RetornaFusoServidor("00000003", kAgora, 0, 0, 5), -2);

  // Checked before the answer is sent, so that the change below can only come from it.
  EXPECT_TRUE(controle_->ReplicadoNaoIgnorado("00000003"));
  // The answer carries another name than its request, SolicitarListaIgnorados.
  Responder("ListaIgnorados", R"({"Mensagem":[{"NumeroSerie":"00000003"}]})");
  ASSERT_TRUE(Servir([&] { return !controle_->ReplicadoNaoIgnorado("00000003"); }));
  EXPECT_TRUE(controle_->ReplicadoNaoIgnorado("00000004"));

  // The next tick asks for the time-zone list again (forced) but no longer
  // for the ignore list: what the controller sends after that tick arrives
  // behind anything the tick sent.
  controle_->ForcarConsultaGMT();
  ASSERT_TRUE(Servir([&] { return ouvinte_->Frames("getListaHorarioGMT").size() == 2; }, 30000));
  Responder("getListaHorarioGMT", kListaHorario);
  ASSERT_TRUE(Servir([&] { return !controle_->AguardandoHorarioGMT(); }));
  controle_->InserirPendencia("00000003", "14", "10", "", "marca");
  ASSERT_TRUE(Servir([&] { return !ouvinte_->Frames("InserirPendencia").empty(); }));
  EXPECT_EQ(ouvinte_->Frames("SolicitarListaIgnorados").size(), 1u);
  // Two time-zone requests, one ignore-list request and the InserirPendencia marker.
  EXPECT_EQ(ouvinte_->Frames().size(), 4u);
}

TEST_F(ControllerBrokerTest, ProcessarChegaAEdicaoIntacto) {
  Criar();
  ASSERT_TRUE(Servir([&] { return !ouvinte_->Frames("getListaHorarioGMT").empty(); }));
  // A probe until one reaches the edition: the reader's subscription is up.
  bool assinado = false;
  // A message sent before the subscription exists is lost, hence the repetition: at most 50 waits
  // of 200 ms, about 10 seconds. Several probes may arrive, so the checks below select by Sender.
  for (int tentativa = 0; tentativa < 50 && !assinado; ++tentativa) {
    envio_.Write(Enviar("/topic/norvex." + topico_, {"Sender:Sonda", "Funcao:Processar"}, "{}"));
    assinado = Servir([] { return !test::ChamadasEdicao().empty(); }, 200);
  }
  ASSERT_TRUE(assinado);
  const std::string corpo = R"({"NumeroSerieAVL":"00000003","Mensagem":"[\u0001 ação €"})";
  // The lower-case name must still reach the Processar handler, while Funcao is handed on as it
  // was sent.
  envio_.Write(Enviar("/topic/norvex." + topico_, {"Sender:TunelPelmora-" + sufixo_, "Funcao:processar"}, corpo));
  auto achada = [&] {
    for (const auto& c : test::ChamadasEdicao())
      if (c.Sender == "TunelPelmora-" + sufixo_) return true;
    return false;
  };
  ASSERT_TRUE(Servir(achada, 10000));
  for (const auto& c : test::ChamadasEdicao()) {
    if (c.Sender != "TunelPelmora-" + sufixo_) continue;
    EXPECT_EQ(c.Handler, "Processar");
    EXPECT_EQ(c.Funcao, "processar");
    EXPECT_EQ(c.Texto, corpo);  // the body as it came
  }
}

TEST_F(ControllerBrokerTest, ListaDeAlarmesChegaByteAByte) {
  Criar();
  ASSERT_TRUE(Servir([&] { return !ouvinte_->Frames("getListaHorarioGMT").empty(); }));
  const std::string pacote = HexaParaBytes(
      "5B670000"
      "012E002A00070E1E2D0F061A01AAF0E000D79B50501F021509A1B2C3D4E5F6470099040001E2400203E8020201000105"
      "001C002B000800000000000000000258FFFFFDA80000000700000000EEEE");
  auto lista = ProcessarAlarmeV2(ContextoDecodificador(*controle_), "00000003", pacote);
  ASSERT_EQ(lista->GetCount(), 2);
  controle_->InserirBaixaAlarmes("00000003", "10", "14", *lista, "", false);
  ASSERT_TRUE(Servir([&] { return !ouvinte_->Frames("InserirBaixaAlarmes").empty(); }));
  // A copy, since a reference into the temporary vector would dangle.
  const test::RawFrame frame = ouvinte_->Frames("InserirBaixaAlarmes")[0];
  EXPECT_EQ(frame.Header("Sender"), identificador_);
  EXPECT_FALSE(frame.Header("Receiver").has_value());
  EXPECT_FALSE(frame.Header("content-length").has_value());
  // Compared as text, so key order, number format and the quotes around some numbers all count. In
  // the first alarm the two times differ by 0.125 day, 3 hours: 11:30:45 against 14:30:45. The
  // second has a DataHora equal to kAgora and a DataHoraGMT of 0.
  EXPECT_EQ(frame.body,
            R"({"NumeroSerie":"00000003","Tecnologia":"10","IdentificadorDispositivo":"14","InformacaoAdicional":"",)"
            R"("TipoBaixa":false,"ListaAlarmes":[)"
            R"({"DataHora":46188.4796875,"DataHoraGMT":46188.6046875,"Evento":21,"Hodometro":"123456",)"
            R"("Horimetro":"1000","Informacoes_Dinamicas":["256","5"],"Latitude":-23550000,"Longitude":-46633333,)"
            R"("Motorista":"47F6E5D4C3B2A1","Nivel_Celular":31,"Precisao_GPS":2,"Serial_Sincronizacao":42,)"
            R"("Sincronizador_Evento":7,"Velocidade":80},)"
            R"({"DataHora":46190.25,"DataHoraGMT":0,"Evento":7,"Hodometro":"","Horimetro":"",)"
            R"("Informacoes_Dinamicas":[],"Latitude":1000,"Longitude":-1000,"Motorista":"","Nivel_Celular":0,)"
            R"("Precisao_GPS":0,"Serial_Sincronizacao":43,"Sincronizador_Evento":8,"Velocidade":0}]})");
}

}  // namespace
}  // namespace norvex
