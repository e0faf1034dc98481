// The main window off-screen on the Qt loop, with both editions'
// controllers and a recording communication manager: captions, pages, the
// test page's switch, the settings page, the status panel, the log view,
// real message boxes, the test command and closing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QButtonGroup>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ControllerTestSupport.h"
#include "window/Principal.h"
#include "window/QtMainLoop.h"
#include "window/TextoQt.h"
#include "editions/apc/APCServices.h"
#include "editions/serial/SerialServices.h"
#include "platform/Clock.h"
#include "platform/Thread.h"
#include "platform/Win1252.h"
#include "support/TestSupport.h"

namespace norvex::janela {
namespace {

using namespace norvex::literals;
// Makes a std::string of an _ansi literal, so that it can be joined with + and compared with other
// strings.
std::string A(std::string_view ansi) { return std::string(ansi); }

// What differs between the editions from the tests' point of view; programa is called afresh in
// SetUp, so no program object is shared between tests.
struct Edicao {
  const char* nome;
  TProgramaServidor (*programa)();
  const char* titulo;  // the caption before the version
};
// The first field becomes the end of each test's name, where gtest does not accept blanks or
// punctuation such as a hyphen.
const Edicao kEdicoes[] = {{"Wexlor", serial::ProgramaWexlor, "GPS_PelmoraSerial - "},
                           {"Tandrel", apc::ProgramaTandrel, "GPS_PelmoraAPC - "}};

// 15/06/2026 14:30:45.
constexpr TDateTime kAgora = 46188.0 + (14 * 3600 + 30 * 60 + 45) / 86400.0;

// Runs every test once for each edition. SetUp prepares the loop, the folder and the program but
// no window: each test calls Criar with the settings it needs. A test that calls it in a loop
// takes the window and controller down at the end of each round, and TearDown then finds both
// pointers empty.
class PrincipalTest : public ::testing::TestWithParam<Edicao> {
 protected:
  void SetUp() override {
    // Installed before anything else is made and removed only after the form and the controller
    // are gone, so both have a loop for their whole life.
    SetMainLoop(&loop_);
    pasta_ = test::MakeTempFolder("janela");
    programa_ = GetParam().programa();
  }

  void TearDown() override {
    if (controle_) {
      EncerrarDMPrincipal();
      // The logger was given a plain pointer to the form, so it must let go of it before the form
      // is destroyed.
      controle_->Logger()->SetLinhasTela(nullptr);
    }
    form_.reset();
    controle_.reset();
    SetMainLoop(nullptr);
    // Threads may still use the folder, so they get up to ten seconds to end before it is removed.
    EXPECT_TRUE(TThread::WaitForAll(10000));
    (void)TNorvexLogger::AguardarGravacao();  // no line of ours is written into the folder after it goes
    // After a failure the folder stays, with the logs and the settings file of that test.
    if (!HasFailure()) std::filesystem::remove_all(pasta_);
  }

  std::string Dat() const { return pasta_ + "wexlor.dat"; }

  // The form, then the controller on it, as the program makes them; the
  // window shown and active.
  void Criar(const std::string& dat = "", bool modoServico = false) {
    // An empty dat writes nothing, so a test can start without a settings file; in a second round
    // the file of the first would still be there.
    if (!dat.empty()) test::EscreverArquivo(Dat(), dat);
    // The last argument is the window's request to stop; here it only counts, so a test can close
    // the window without ending the program.
    form_ = std::make_unique<TfrmPrincipal>(programa_.Janela, Dat(), loop_, modoServico, [this] { ++fechamentos_; });
    TAmbienteControle ambiente;
    ambiente.PastaExecutavel = pasta_;
    ambiente.NomeExecutavel = "wexlor";
    ambiente.Loop = &loop_;
    ambiente.Gerente = gerente_;
    ambiente.RelatorioFalhas = &relatorio_;
    ambiente.Janela = form_.get();
    controle_ = programa_.CriarControle(ambiente);
    controle_->Logger()->SetLinhasTela(form_.get());
    form_->show();
    form_->activateWindow();
    // The tests send keys, set the focus and look for the active modal box, so the window must be
    // active before they go on.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  }

  // Tells the editions apart by a setting of the window instead of by name.
  bool Wexlor() const { return programa_.Janela.Configuracao.NivelLogBrokerProprio; }
  // This and BotoesDesabilitados each ask about both buttons, so with just one enabled both are
  // false. Neither can stand in for the negation of the other.
  bool BotoesHabilitados() const { return form_->btnAplicar->isEnabled() && form_->btnRestaurar->isEnabled(); }
  bool BotoesDesabilitados() const { return !form_->btnAplicar->isEnabled() && !form_->btnRestaurar->isEnabled(); }
  std::string Log() const { return test::LerLog(pasta_, *controle_->Logger()); }

  // Members are built in the order declared, so the manual clock is in place before the loop, the
  // form and the controller exist, and it outlives them.
  ManualClock relogio_{kAgora, 1000};
  ScopedClock relogioInstalado_{relogio_};
  TQtMainLoop loop_;
  std::string pasta_;
  TProgramaServidor programa_;
  // Shared with the controller through the environment, so a test can still read the recorded
  // sends from its own pointer.
  std::shared_ptr<test::GerenteGravador> gerente_ = std::make_shared<test::GerenteGravador>();
  test::RelatorioInativo relatorio_;
  std::unique_ptr<TfrmPrincipal> form_;
  std::shared_ptr<TDMControleDispositivo> controle_;
  int fechamentos_ = 0;
};

TEST_P(PrincipalTest, CaptionPagesAndStatusPanel) {
  Criar();
  EXPECT_EQ(DeQString(form_->windowTitle()), GetParam().titulo + A("Versão "_ansi) + VersaoSistema());
  ASSERT_EQ(form_->pgcServidor->count(), 3);
  EXPECT_EQ(DeQString(form_->pgcServidor->tabText(0)), "Log");
  EXPECT_EQ(DeQString(form_->pgcServidor->tabText(1)), A("Configurações"_ansi));
  EXPECT_EQ(DeQString(form_->pgcServidor->tabText(2)), "Comandos");
  EXPECT_EQ(form_->pgcServidor->currentWidget(), form_->tsEventos);
  // The time is that of the manual clock: the fraction in kAgora is 52245 of 86400 seconds, which
  // is 14:30:45, so the text can be compared exactly.
  EXPECT_EQ(DeQString(form_->pnl2->text()), A("Conectado desde 15.06.26 às 14:30:45"_ansi));
  EXPECT_TRUE(form_->pnl1->text().isEmpty());
  EXPECT_TRUE(form_->pnl3->text().isEmpty());
  EXPECT_EQ(DeQString(form_->edtNumeroSerie->text()), programa_.Janela.NumeroSerieTeste);
  EXPECT_EQ(DeQString(form_->edtDispositivo->text()), programa_.Janela.DispositivoTeste);
  // In the other edition this pointer is null, so a test must ask Wexlor() before it touches the
  // box.
  EXPECT_EQ(form_->cbxNivelLog != nullptr, Wexlor());
}

TEST_P(PrincipalTest, TheTestPageAndItsSwitchOnlyWithTheDevelopmentEnvironment) {
  struct Caso {
    const char* ambiente;
    bool visivel;
    std::vector<bool> aposCtrlA;
  };
  // The last field is the expected visibility after each of two presses of Ctrl+A. With the
  // variable set, the page starts visible, goes away at the first press and comes back at the
  // second; without it, the page stays hidden throughout.
  const Caso casos[] = {{nullptr, false, {false, false}}, {"1", true, {false, true}}};
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.ambiente ? caso.ambiente : "(none)");
    // Set before Criar and kept to the end of the round, so the window finds the same value
    // whenever it looks.
    test::ScopedEnvironment desenvolvimento("NORVEX_DESENVOLVIMENTO", caso.ambiente);
    Criar("[ActiveMQ]\r\nIP=10.1.2.3\r\n");
    EXPECT_EQ(form_->ComandosVisivel(), caso.visivel);
    // A field on a page that is not current cannot take the focus, so the page is changed first.
    form_->pgcServidor->setCurrentWidget(form_->tsConfiguracao);
    form_->edtIPActiveMQ->setFocus();
    for (bool esperado : caso.aposCtrlA) {
      QTest::keyClick(form_->edtIPActiveMQ, Qt::Key_A, Qt::ControlModifier);
      EXPECT_EQ(form_->ComandosVisivel(), esperado);
    }
    // Without the switch, Ctrl+A stays the field's own "select all".
    EXPECT_EQ(form_->edtIPActiveMQ->selectedText() == "10.1.2.3", caso.ambiente == nullptr);
    // The next round needs a new window and controller. The logger lets go of the form first,
    // after which the two can be destroyed in either order.
    EncerrarDMPrincipal();
    controle_->Logger()->SetLinhasTela(nullptr);
    controle_.reset();
    form_.reset();
  }
}

TEST_P(PrincipalTest, RestoreFillsEveryControlAndLeavesThePageClean) {
  Criar(
      "[ActiveMQ]\r\nIP=10.0.0.5\r\nPorta=61614\r\nIdentificador=Servidor-A\r\nLogLevel=stWarning\r\n"
      "[Configuracao]\r\nTimeOutDB=00:02:00\r\nTimeOut=00:15:00\r\nReplicado=1\r\n"
      "[HorarioVerao]\r\nTempoConsulta=7\r\n[Log]\r\nLevel=stError\r\n");
  EXPECT_EQ(form_->edtIPActiveMQ->text(), "10.0.0.5");
  EXPECT_EQ(form_->edtPortaActiveMQ->text(), "61614");
  EXPECT_EQ(form_->edtIdentificador->text(), "Servidor-A");
  EXPECT_EQ(DeQString(form_->lblAplicacao->text()), controle_->RetornaTopicoLeitura());
  // The broker level is in the file for both editions, but only one has a control to show it.
  if (Wexlor()) {
    EXPECT_EQ(form_->cbxNivelLog->currentText(), "stWarning");
  }
  // The ids of the button group are the log level values themselves, so the checked id can be
  // compared with stError.
  EXPECT_EQ(form_->itensLog->checkedId(), stError);
  // The file holds a time of day and the control shows whole minutes: 00:02:00 becomes 2.
  EXPECT_EQ(form_->edtTimeOutDBD->value(), 2);
  EXPECT_EQ(form_->edtTimeOutTunel->value(), 5);
  EXPECT_EQ(form_->edtIntervaloHorarioVerao->value(), 7);
  EXPECT_TRUE(form_->cbReplicado->isChecked());
  // Filling the controls from the file must not count as a change made by the user.
  EXPECT_TRUE(BotoesDesabilitados());
}

TEST_P(PrincipalTest, EverySettingControlMarksThePageAsChanged) {
  Criar("[ActiveMQ]\r\nIP=10.0.0.5\r\n");
  form_->pgcServidor->setCurrentWidget(form_->tsConfiguracao);
  struct Caso {
    const char* nome;
    std::function<void()> mexer;
    bool marca;
  };
  // The editions differ in what marks the three text fields: with AlteracaoAoClicar a click does
  // and typing does not, otherwise the reverse. Both ways are tried in both editions, so the list
  // also proves that the wrong one leaves the page unmarked.
  const bool porTexto = !programa_.Janela.AlteracaoAoClicar;
  std::vector<Caso> casos = {
      {"TypingInTheHost", [&] { QTest::keyClicks(form_->edtIPActiveMQ, "1"); }, porTexto},
      {"TypingInThePort", [&] { QTest::keyClick(form_->edtPortaActiveMQ, Qt::Key_Backspace); }, porTexto},
      {"TypingInTheIdentifier", [&] { QTest::keyClicks(form_->edtIdentificador, "x"); }, porTexto},
      {"ClickingTheHost", [&] { QTest::mouseClick(form_->edtIPActiveMQ, Qt::LeftButton); }, !porTexto},
      {"ClickingThePort", [&] { QTest::mouseClick(form_->edtPortaActiveMQ, Qt::LeftButton); }, !porTexto},
      {"ClickingTheIdentifier", [&] { QTest::mouseClick(form_->edtIdentificador, Qt::LeftButton); }, !porTexto},
      {"TheLevel", [&] { QTest::mouseClick(form_->itensLog->button(stDebug), Qt::LeftButton); }, true},
      {"TheTunnelTimeOut", [&] { QTest::keyClick(form_->edtTimeOutTunel, Qt::Key_Down); }, true},
      {"TheDatabaseTimeOut", [&] { QTest::keyClick(form_->edtTimeOutDBD, Qt::Key_Up); }, true},
      {"TheInterval", [&] { QTest::keyClick(form_->edtIntervaloHorarioVerao, Qt::Key_Up); }, true},
      {"TheReplicaBox",
       [&] { QTest::mouseClick(form_->cbReplicado, Qt::LeftButton, {}, QPoint(6, form_->cbReplicado->height() / 2)); },
       true},
  };
  if (Wexlor()) casos.push_back({"TheBrokerLevel", [&] { form_->cbxNivelLog->setCurrentIndex(0); }, true});
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // click() does nothing on a disabled button, so the button is enabled by hand first. The
    // restore then disables both again, and each case starts from an unchanged page.
    form_->btnRestaurar->setEnabled(true);
    form_->btnRestaurar->click();
    ASSERT_TRUE(BotoesDesabilitados());
    caso.mexer();
    // For a case with marca false this passes unless both buttons became enabled.
    EXPECT_EQ(BotoesHabilitados(), caso.marca);
  }
}

TEST_P(PrincipalTest, TheLogViewTakesMainThreadLinesOnlyAndStartsAgainAfter1001) {
  Criar("[Log]\r\nLevel=stDebug\r\n");
  // Drops the lines logged while the window was being made, so the counts below start from 0.
  form_->Clear();
  std::thread outra([&] { controle_->Logger()->Log("de outra thread", true, {}, stError); });
  // The other thread has finished logging once it is joined, so a count of 0 means its line was
  // left out and not merely late.
  outra.join();
  EXPECT_EQ(form_->Count(), 0);
  for (int i = 1; i <= 1001; ++i) controle_->Logger()->Log("linha " + std::to_string(i), true, {}, stError);
  EXPECT_EQ(form_->Count(), 1001);
  // The view takes 1001 lines; the next one empties it first and then stands alone, which is why
  // the count falls to 1.
  controle_->Logger()->Log("a seguinte", true, {}, stError);
  EXPECT_EQ(form_->Count(), 1);
  // The line break belongs to the search text: without it, "linha 1" would also match "linha 10"
  // or "linha 1001".
  EXPECT_EQ(form_->mmLogs->toPlainText().toStdString().find("linha 1\n"), std::string::npos);
  EXPECT_NE(form_->mmLogs->toPlainText().toStdString().find("a seguinte"), std::string::npos);
}

// Runs work while a box is open: `naCaixa` gets the box Qt shows; a guard
// answers any box still open after a bound, so the test cannot hang.
void ComCaixa(TfrmPrincipal& form, const std::function<void()>& abrir, const std::function<void(QMessageBox*)>& naCaixa) {
  // A zero timer fires as soon as an event loop runs, and that is the loop the modal box starts
  // inside abrir(). The box is therefore already open when the lambda looks for it; naCaixa gets
  // null if the active modal widget is not a message box.
  QTimer::singleShot(0, [&] {
    auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    naCaixa(caixa);
  });
  // The guard is local, so it stops when this function returns and cannot answer a box that a
  // later call opens.
  QTimer guarda;
  guarda.setSingleShot(true);
  QObject::connect(&guarda, &QTimer::timeout, [&] { form.ResponderCaixas(); });
  guarda.start(10000);
  abrir();
}

TEST_P(PrincipalTest, ARealBoxShowsALineBreakForCrAndNoClosesIt) {
  Criar();
  // Starts as true, so the false expected below can only come from the answer No.
  bool resposta = true;
  QString texto;
  ComCaixa(
      *form_, [&] { resposta = form_->Confirmar("Cuidado!!!\r\rDeseja continuar?"); },
      [&](QMessageBox* caixa) {
        ASSERT_NE(caixa, nullptr);
        texto = caixa->text();
        QTest::mouseClick(caixa->button(QMessageBox::No), Qt::LeftButton);
      });
  EXPECT_FALSE(resposta);
  // Each \r turns into one \n, so the two in a row still leave an empty line between the
  // sentences.
  EXPECT_EQ(texto, "Cuidado!!!\n\nDeseja continuar?");
}

TEST_P(PrincipalTest, TheStopAnswersAnOpenBox) {
  Criar();
  struct Caso {
    const char* nome;
    std::function<bool()> abrir;
    bool esperado;
  };
  // Erro and Mensagem have no answer to check, so their lambdas return true once the call is over,
  // which shows that the box was closed.
  const Caso casos[] = {{"YesNoGetsNo", [&] { return form_->Confirmar("?"); }, false},
                        {"ErrorGetsOk", [&] { form_->Erro("!"); return true; }, true},
                        {"MessageGetsOk", [&] { form_->Mensagem("."); return true; }, true}};
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // Starts as the opposite of what is expected, so a call that never finished could not pass for
    // a right answer.
    bool resposta = !caso.esperado;
    bool aberta = false;
    ComCaixa(
        *form_, [&] { resposta = caso.abrir(); },
        [&](QMessageBox* caixa) {
          aberta = caixa != nullptr;
          form_->ResponderCaixas();
        });
    EXPECT_TRUE(aberta);
    EXPECT_EQ(resposta, caso.esperado);
  }
}

TEST_P(PrincipalTest, TheTestCommandSendsItsPendingCommandAndLogsIt) {
  Criar();
  // The field takes hexadecimal digits: 41 and 42 are the characters A and B. The command sent has
  // a p in front, giving "pAB", and the log line shows the same bytes in hexadecimal, where p is
  // 70, giving 704142.
  form_->edtComando->setText("4142");
  form_->btnEnviarSemK->click();
  const auto envios = gerente_->Envios("InserirPendencia");
  // Stops the test here when nothing was sent, since the lines below index the first send and its
  // values.
  ASSERT_EQ(envios.size(), 1u);
  EXPECT_EQ(envios[0].Topico, "DBDispositivos");
  ASSERT_EQ(envios[0].Valores.size(), 5u);
  std::vector<std::string> valores;
  // Each value is compared as text, whatever type the variant holds.
  for (const Variant& v : envios[0].Valores) valores.push_back(v.AsString());
  EXPECT_EQ(valores, (std::vector<std::string>{programa_.Janela.NumeroSerieTeste, programa_.Janela.DispositivoComando,
                                               "10", "", "pAB"}));
  const std::string linha =
      "Comando de teste InserirPendencia[" + programa_.Janela.NumeroSerieTeste + "] Parametros 704142";
  EXPECT_EQ(test::LinhasCom(Log(), linha).size(), 1u);
  // The line must reach the view as well as the file; the click runs on the main thread, whose
  // lines the view accepts.
  EXPECT_NE(DeQString(form_->mmLogs->toPlainText()).find(linha), std::string::npos);
}

// G is not a hexadecimal digit, so the command must be refused before anything is sent.
TEST_P(PrincipalTest, ATestCommandThatIsNoHexGivesOneErrorLineAndNoBox) {
  Criar();
  QWidget* caixa = nullptr;
  QTimer vigia;
  // A modal box would keep click() from returning. This timer also fires inside the box's own
  // loop, where it notes the box and answers it, so an unwanted box makes the test fail instead of
  // hang.
  QObject::connect(&vigia, &QTimer::timeout, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      caixa = modal;
      form_->ResponderCaixas();
    }
  });
  vigia.start(1);
  form_->edtComando->setText("4G");
  form_->btnEnviarSemK->click();
  // Gives events still queued after the click, among them a box opened late, a chance to run
  // before the check.
  QApplication::processEvents();
  // The pointer is only compared, never followed, as the box may be gone by now.
  EXPECT_EQ(caixa, nullptr);
  EXPECT_TRUE(gerente_->Envios().empty());
  EXPECT_EQ(test::LinhasCom(Log(), "Erro em (").size(), 1u) << Log();
  EXPECT_TRUE(test::LinhasCom(Log(), "Comando de teste").empty());
}

TEST_P(PrincipalTest, ClosingAsksForTheStopOnTheDesktopAndHidesTheService) {
  struct Caso {
    bool servico;
    bool visivel;
    int fechamentos;
  };
  // On the desktop, close() leaves the window visible and asks for the stop once; as a service it
  // hides the window and asks for nothing, so the controller goes on working.
  for (const Caso& caso : {Caso{false, true, 1}, Caso{true, false, 0}}) {
    SCOPED_TRACE(caso.servico ? "service" : "desktop");
    Criar("", caso.servico);
    // The counter belongs to the fixture and would otherwise carry the first round's request into
    // the second.
    fechamentos_ = 0;
    form_->close();
    EXPECT_EQ(form_->isVisible(), caso.visivel);
    EXPECT_EQ(fechamentos_, caso.fechamentos);
    EncerrarDMPrincipal();
    controle_->Logger()->SetLinhasTela(nullptr);
    controle_.reset();
    form_.reset();
  }
}

// Makes one copy of each test for each row of kEdicoes and names it after the row, so a failure
// shows its edition instead of an index.
INSTANTIATE_TEST_SUITE_P(Edicoes, PrincipalTest, ::testing::ValuesIn(kEdicoes),
                         [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
}  // namespace norvex::janela
