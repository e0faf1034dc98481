#pragma once

// TfrmPrincipal: the main window of both programs. Page "Log" shows the main
// logger's screen lines, "Configurações" the settings, "Comandos" the test
// commands (only while the development environment is active). It runs on
// the main thread; every handler runs under the loop's catch, so what a
// handler raises reaches the controller's exception handler and never Qt.
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "controller/ConfiguracaoServidor.h"
#include "controller/ProgramaServidor.h"
#include "foundations/FuncoesComuns.h"
#include "foundations/NorvexLogger.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace norvex::janela {

class TQtMainLoop;

class TfrmPrincipal : public QWidget,
                      public IJanelaServidor,
                      public ILinhasTela,
                      public IFormulario,
                      public IPrompt,
                      public IPaginaConfiguracao {
 public:
  // The form and its creation handler. AoFechar runs when the operator
  // closes the window in desktop mode; in service mode closing hides it.
  TfrmPrincipal(const TDescricaoJanela& Descricao, std::string ArquivoConfiguracao, TQtMainLoop& Loop,
                bool ModoServico, std::function<void()> AoFechar);
  ~TfrmPrincipal() override;

  // The controller's window seam.
  int32_t Top() const override;
  int32_t Left() const override;
  void RestaurarConfiguracao() override;

  ILinhasTela& LinhasTela() override { return *this; }
  void SetVisivel(bool Visivel) override;

  // The log view's lines.
  int Count() const override;
  void Clear() override;
  void Add(const std::string& Linha) override;

  void SetTop(int32_t Valor) override;
  void SetLeft(int32_t Valor) override;

  // Modal boxes.
  void Mensagem(const std::string& Texto) override;
  void Erro(const std::string& Texto) override;
  bool Confirmar(const std::string& Texto) override;
  // Answers every open box: No where it has No, otherwise OK.
  void ResponderCaixas();

  // The settings page.
  TPaginaConfiguracao Ler() const override;
  void Escrever(const TPaginaConfiguracao& Pagina) override;
  void SetAlterada(bool Alterada) override;
  void Focar(TCampoConfiguracao Campo) override;

  // Handlers.
  void edtTimeOutChange();
  void btnAplicarClick();
  void btnRestaurarClick();
  void btnAtualizarListaHorarioVeraoClick();
  void btnEnviarSemKClick();
  void TeclaAtalhoComandoExecute();
  void EnviarComando(const std::string& Comando, const std::string& Parametros);

  // Controls.
  QTabWidget* pgcServidor = nullptr;
  QWidget* tsEventos = nullptr;
  QPlainTextEdit* mmLogs = nullptr;
  QWidget* tsConfiguracao = nullptr;
  QGroupBox* gbActiveMQ = nullptr;
  QLineEdit* edtIPActiveMQ = nullptr;
  QLineEdit* edtPortaActiveMQ = nullptr;
  QLineEdit* edtIdentificador = nullptr;
  QComboBox* cbxNivelLog = nullptr;  // none in an edition without its own broker level
  QLabel* lblAplicacao = nullptr;
  QGroupBox* rgSincronizacao = nullptr;
  QGroupBox* gbTempoListaHorarioVerao = nullptr;
  QSpinBox* edtIntervaloHorarioVerao = nullptr;
  QPushButton* btnAtualizarListaHorarioVerao = nullptr;
  QLabel* lblTempoRestante = nullptr;
  QGroupBox* rgLog = nullptr;
  QButtonGroup* itensLog = nullptr;  // rgLog's items, id = level value
  QGroupBox* gbConfigGerais = nullptr;
  QSpinBox* edtTimeOutTunel = nullptr;
  QSpinBox* edtTimeOutDBD = nullptr;
  QCheckBox* cbReplicado = nullptr;
  QCheckBox* cbDesconectar = nullptr;
  QPushButton* btnAplicar = nullptr;
  QPushButton* btnRestaurar = nullptr;
  QWidget* tsComandos = nullptr;
  QLineEdit* edtNumeroSerie = nullptr;
  QLineEdit* edtDispositivo = nullptr;
  QLineEdit* edtComando = nullptr;
  QPushButton* btnEnviarSemK = nullptr;
  QLabel* pnl1 = nullptr;
  QLabel* pnl2 = nullptr;
  QLabel* pnl3 = nullptr;
  QAction* TeclaAtalhoComando = nullptr;

  bool ComandosVisivel() const;

 protected:
  void closeEvent(QCloseEvent* Evento) override;
  bool eventFilter(QObject* Objeto, QEvent* Evento) override;

 private:
  void FormCreate();
  void CriarControles();
  // Runs a handler under the loop's catch.
  void Tratar(const std::function<void()>& Handler);
  int Caixa(int Icone, const std::string& Texto, int Botoes);

  const TDescricaoJanela descricao_;
  const std::string arquivoConfiguracao_;
  TQtMainLoop& loop_;
  const bool modoServico_;
  std::function<void()> aoFechar_;
  std::vector<QMessageBox*> caixas_;  // the open boxes, innermost last
};

}  // namespace norvex::janela
