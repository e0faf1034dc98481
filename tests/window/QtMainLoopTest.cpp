// The Qt loop: the timer table on a manual clock, then real time under
// QApplication::exec(): ticks, posts from other threads, serving Qt's events
// from a handler, exceptions and the loop's end.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "window/QtMainLoop.h"
#include "platform/Exceptions.h"
#include "support/LoopDriver.h"

namespace norvex::janela {
namespace {

class QtLoopTimerTest : public ::testing::TestWithParam<test::TimerCase> {};

TEST_P(QtLoopTimerTest, TicksAtTheExpectedMoments) {
  test::ManualClockHarness<TQtMainLoop> harness;
  test::ExpectTimerCase(harness, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Semantics, QtLoopTimerTest, ::testing::ValuesIn(test::TimerCases()), test::TimerCaseName);

// Runs Qt's loop until Quit or the bound; true when Quit ended it.
bool ExecAte(int maximoMs) {
  bool limite = false;
  QTimer guarda;
  guarda.setSingleShot(true);
  QObject::connect(&guarda, &QTimer::timeout, [&] {
    limite = true;
    QCoreApplication::exit(1);
  });
  guarda.start(maximoMs);
  QCoreApplication::exec();
  return !limite;
}

TEST(QtLoop, TimersTickUnderExec) {
  TQtMainLoop loop;
  std::unique_ptr<ITimer> timer = loop.CreateTimer();
  int ticks = 0;
  timer->SetInterval(20);
  timer->SetOnTimer([&] {
    if (++ticks == 3) QCoreApplication::exit(0);
  });
  timer->SetEnabled(true);
  ASSERT_TRUE(ExecAte(10000));
  EXPECT_EQ(ticks, 3);
}

TEST(QtLoop, TasksPostedFromOtherThreadsRunInTheirOrder) {
  TQtMainLoop loop;
  constexpr int kThreads = 4;
  constexpr int kPorThread = 500;
  std::vector<std::vector<int>> recebidos(kThreads);
  std::atomic<int> total{0};
  std::atomic<bool> foraDoPrincipal{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPorThread; ++i) {
        loop.Post([&, t, i] {
          if (!loop.IsMainThread()) foraDoPrincipal = true;
          recebidos[t].push_back(i);
          if (++total == kThreads * kPorThread) QCoreApplication::exit(0);
        });
      }
    });
  }
  const bool terminou = ExecAte(20000);
  for (auto& t : threads) t.join();
  ASSERT_TRUE(terminou) << total.load() << " tasks ran";
  EXPECT_FALSE(foraDoPrincipal.load());
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(recebidos[t].size(), static_cast<size_t>(kPorThread));
    for (int i = 0; i < kPorThread; ++i) ASSERT_EQ(recebidos[t][i], i) << "thread " << t;
  }
}

TEST(QtLoop, ProcessMessagesInAHandlerServesQtEventsWithoutEnteringTheHandlerAgain) {
  TQtMainLoop loop;
  std::unique_ptr<ITimer> timer = loop.CreateTimer();
  int profundidade = 0, maiorProfundidade = 0, ticks = 0;
  bool eventoQt = false;
  timer->SetInterval(5);
  timer->SetOnTimer([&] {
    ++ticks;
    maiorProfundidade = std::max(maiorProfundidade, ++profundidade);
    if (ticks == 1) {
      // A Qt event that only Qt's own dispatch delivers.
      QTimer::singleShot(0, [&] { eventoQt = true; });
      // Serves until the Qt event came and several intervals have passed,
      // so the timer is due again in here.
      const auto inicio = std::chrono::steady_clock::now();
      auto passou = [&](std::chrono::milliseconds ms) { return std::chrono::steady_clock::now() - inicio >= ms; };
      while (!passou(std::chrono::seconds(10)) && !(eventoQt && passou(std::chrono::milliseconds(30))))
        loop.ProcessMessages();
    } else {
      QCoreApplication::exit(0);
    }
    --profundidade;
  });
  timer->SetEnabled(true);
  ASSERT_TRUE(ExecAte(20000));
  EXPECT_TRUE(eventoQt);
  EXPECT_EQ(maiorProfundidade, 1);
  EXPECT_EQ(ticks, 2);
}

TEST(QtLoop, WhatEscapesATaskATickOrAButtonReachesTheHandlerOnce) {
  TQtMainLoop loop;
  std::vector<std::string> recebidas;
  loop.SetExceptionHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& erro) {
      recebidas.push_back(erro.what());
    }
  });
  QPushButton botao;
  QObject::connect(&botao, &QPushButton::clicked, [&] { loop.Guardado([] { throw EInvalidOperation("botao"); }); });
  bool depois = false;
  std::unique_ptr<ITimer> timer = loop.CreateTimer();
  timer->SetInterval(5);
  timer->SetOnTimer([&] {
    timer->SetEnabled(false);
    // The click comes from a Qt event after this tick, whatever the load.
    QTimer::singleShot(0, [&] {
      botao.click();
      loop.Post([&] {
        depois = true;
        QCoreApplication::exit(0);
      });
    });
    throw EConvertError("tick");
  });

  loop.Post([] { throw std::runtime_error("tarefa"); });
  loop.Post([&] { timer->SetEnabled(true); });
  ASSERT_TRUE(ExecAte(10000));
  EXPECT_TRUE(depois);
  EXPECT_EQ(recebidas, (std::vector<std::string>{"tarefa", "tick", "botao"}));
}

TEST(QtLoop, APostOnceTheLoopIsGoneIsDroppedAndNeverRuns) {
  auto marcador = std::make_shared<int>(0);
  std::weak_ptr<int> vivo = marcador;
  bool rodou = false;
  {
    TQtMainLoop loop;
    SetMainLoop(&loop);
    loop.Post([&rodou, marcador] { rodou = true; });
    marcador.reset();
  }
  // The pending task went with the loop, unrun; the loop uninstalled itself.
  EXPECT_FALSE(rodou);
  EXPECT_TRUE(vivo.expired());
  EXPECT_EQ(GetMainLoop(), nullptr);
  EXPECT_FALSE(PostToMainLoop([&] { rodou = true; }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(rodou);
}

}  // namespace
}  // namespace norvex::janela
