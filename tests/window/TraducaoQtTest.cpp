// Qt's own words in the system's language: under LANG=pt_BR.UTF-8 the
// buttons of the window's message boxes read as the platform's do there,
// while the program's own texts stay exactly as they are. The locale is the
// process's own from its start, so the check runs in a fresh process of this
// suite started with that environment.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "window/AplicacaoQt.h"
#include "window/Principal.h"
#include "window/TextoQt.h"
#include "editions/serial/SerialServices.h"
#include "support/TestSupport.h"

namespace norvex::janela {
namespace {

// The texts of the buttons of the box that Abrir opens, each followed by
// "|"; the box is answered with its No or OK.
std::string Botoes(TfrmPrincipal& form, const std::function<void()>& abrir) {
  std::string textos;
  QTimer::singleShot(0, [&] {
    if (auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      for (const QMessageBox::StandardButton botao : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Ok})
        if (QAbstractButton* b = caixa->button(botao)) textos += b->text().toStdString() + "|";
      textos += caixa->text().toStdString();
    }
    form.ResponderCaixas();
  });
  QTimer guarda;  // no box at all: the run still ends
  guarda.setSingleShot(true);
  QObject::connect(&guarda, &QTimer::timeout, [&] { form.ResponderCaixas(); });
  guarda.start(10000);
  abrir();
  return textos;
}

// In the fresh process: the program's application object on the suite's
// QApplication, its window, two boxes; exit code 0 when every text is as
// expected, else 1 with what was seen.
[[noreturn]] void VerBotoesDoSistema() {
  std::unique_ptr<IAplicacaoServidor> aplicacao = FabricaAplicacaoQt()(TOpcoesAplicacao{});
  const std::string pasta = test::MakeTempFolder("traducao");
  IJanelaServidor& janela = aplicacao->CriarJanela(serial::ProgramaWexlor().Janela, pasta + "wexlor.dat", false, {});
  auto& form = dynamic_cast<TfrmPrincipal&>(janela);
  const std::string confirmar = Botoes(form, [&] { form.Confirmar("Deseja continuar?"); });
  const std::string erro = Botoes(form, [&] { form.Erro("Favor informar uma porta maior do que 1024!"); });
  const std::string aba = form.pgcServidor->tabText(1).toStdString();
  const bool certo = confirmar == "&Sim|&Não|Deseja continuar?" &&
                     erro == "OK|Favor informar uma porta maior do que 1024!" && aba == "Configurações";
  std::fprintf(stderr, "Confirmar: %s\nErro: %s\nAba: %s\n", confirmar.c_str(), erro.c_str(), aba.c_str());
  std::fflush(stderr);
  std::_Exit(certo ? 0 : 1);
}

TEST(TraducaoQt, UnderBrazilianPortugueseTheBoxesSaySimAndNaoAndTheProgramsTextsStay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // LC_ALL and LC_MESSAGES would come before LANG, LANGUAGE before both.
  test::ScopedEnvironment lang("LANG", "pt_BR.UTF-8");
  test::ScopedEnvironment todos("LC_ALL", nullptr);
  test::ScopedEnvironment mensagens("LC_MESSAGES", nullptr);
  test::ScopedEnvironment idiomas("LANGUAGE", nullptr);
  EXPECT_EXIT(VerBotoesDoSistema(), ::testing::ExitedWithCode(0), "Confirmar: &Sim\\|&N");
}

}  // namespace
}  // namespace norvex::janela
