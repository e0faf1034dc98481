/*
 * Builds the server's main window from Qt widgets, with a log page, a settings page, a command
 * page and a status bar, and links it to the device controller. The constructor creates the
 * controls, fixes the size, installs an application-wide event filter and then runs FormCreate.
 * User actions pass through Tratar, so an exception from a handler goes to the loop instead of
 * into Qt. The handlers ask DMPrincipal for the controller and do nothing when it gives none.
 * Settings travel as one TPaginaConfiguracao, read by Ler and written by Escrever, while modal
 * boxes are listed in caixas_ so that ResponderCaixas can end them from outside.
 */
#include "window/Principal.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "window/QtMainLoop.h"
#include "window/TextoQt.h"
#include "foundations/ConstantesQuadrel.h"
#include "platform/DateTime.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex::janela {

using namespace norvex::literals;

namespace {

// The smallest size of the window; the constructor takes a larger one when the layout asks for it.
constexpr int kLargura = 518;
constexpr int kAltura = 279;
// Position of the command page in pgcServidor. It depends on the addTab order in CriarControles
// (Log 0, Configurações 1, Comandos 2), so a page inserted before it must change this number too.
constexpr int kIndiceComandos = 2;

// Accented texts come in as _ansi literals and need this conversion; plain ASCII ones can go to Qt
// directly.
QString Q(std::string_view ansi) { return ParaQString(std::string(ansi)); }

// The range also binds values set by code: setValue moves a number outside it to the nearest
// limit. The parent owns the spin box.
QSpinBox* NovoSpin(int minimo, int maximo, QWidget* pai) {
  auto* spin = new QSpinBox(pai);
  spin->setRange(minimo, maximo);
  spin->setSingleStep(1);
  return spin;
}

}  // namespace

// The loop must outlive the window, because the handlers keep using it through loop_.
TfrmPrincipal::TfrmPrincipal(const TDescricaoJanela& Descricao, std::string ArquivoConfiguracao, TQtMainLoop& Loop,
                             bool ModoServico, std::function<void()> AoFechar)
    : QWidget(nullptr),
      descricao_(Descricao),
      arquivoConfiguracao_(std::move(ArquivoConfiguracao)),
      loop_(Loop),
      modoServico_(ModoServico),
      aoFechar_(std::move(AoFechar)) {
  // A single border and no window buttons; the service's window gets its
  // system menu and maximise button.
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (modoServico_) flags |= Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint;
  setWindowFlags(flags);
  // Must come before the size is taken and before FormCreate, which already writes to the
  // controls.
  CriarControles();
  // Takes the larger value of each dimension: a layout hint of 600 x 250 gives a window of 600 x
  // 279.
  setFixedSize(sizeHint().expandedTo(QSize(kLargura, kAltura)));
  // Installed on the application, not on single fields, so one filter sees the events of all child
  // widgets before they do. It is therefore called for foreign objects as well, which eventFilter
  // has to sort out.
  qApp->installEventFilter(this);
  // Run through Tratar so that a failure here, such as in reading the file, is reported by the
  // loop and does not leave the constructor.
  Tratar([this] { FormCreate(); });
}

// Takes the filter out first, while the members and child widgets still exist, so no event reaches
// eventFilter during the destruction.
TfrmPrincipal::~TfrmPrincipal() { qApp->removeEventFilter(this); }

// Each control gets a Qt parent that deletes it, so the member pointers are plain references and
// must not be deleted. The signals are connected last, so filling the controls here does not mark
// the page as changed.
void TfrmPrincipal::CriarControles() {
  auto* raiz = new QVBoxLayout(this);
  raiz->setContentsMargins(0, 0, 0, 0);
  raiz->setSpacing(0);

  pgcServidor = new QTabWidget(this);
  // Only the pages stretch; the status bar added below keeps its own height.
  raiz->addWidget(pgcServidor, 1);

  // Log
  tsEventos = new QWidget(pgcServidor);
  auto* layoutEventos = new QVBoxLayout(tsEventos);
  mmLogs = new QPlainTextEdit(tsEventos);
  mmLogs->setReadOnly(true);
  mmLogs->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  layoutEventos->addWidget(mmLogs);
  pgcServidor->addTab(tsEventos, "Log");

  // Configurações
  tsConfiguracao = new QWidget(pgcServidor);
  // Grid of the page: the left column holds the broker group (rows 0 to 2) and the log level (row
  // 3), the right one synchronisation (row 0), summer time (row 1) and general settings (rows 2
  // and 3). Row 4 carries the buttons across both.
  auto* layoutConfiguracao = new QGridLayout(tsConfiguracao);

  gbActiveMQ = new QGroupBox(Q("Conexão Servidor ActiveMQ"_ansi), tsConfiguracao);
  auto* layoutMQ = new QGridLayout(gbActiveMQ);
  edtIPActiveMQ = new QLineEdit(gbActiveMQ);
  edtPortaActiveMQ = new QLineEdit(gbActiveMQ);
  // Up to five digits, none of them required.
  edtPortaActiveMQ->setMaxLength(5);
  // Limits typing to digits but not to a port range: an empty text or 99999 passes, so whoever
  // uses the value has to check it.
  edtPortaActiveMQ->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,5}"), edtPortaActiveMQ));
  edtIdentificador = new QLineEdit(gbActiveMQ);
  // Ler reads this label back like an entry field, so the placeholder counts as the value until
  // Escrever replaces it.
  lblAplicacao = new QLabel("Desconhecido", gbActiveMQ);
  QFont negrito = lblAplicacao->font();
  negrito.setBold(true);
  lblAplicacao->setFont(negrito);
  lblAplicacao->setAlignment(Qt::AlignCenter);
  lblAplicacao->setToolTip(Q("Lista utilizada para leitura no ActiveMQ"_ansi));
  // Counted instead of fixed, because the log level row is optional: the topic label lands in row
  // 4 with it and in row 3 without it.
  int linha = 0;
  layoutMQ->addWidget(new QLabel("Host :", gbActiveMQ), linha, 0);
  layoutMQ->addWidget(edtIPActiveMQ, linha++, 1);
  layoutMQ->addWidget(new QLabel("Port :", gbActiveMQ), linha, 0);
  layoutMQ->addWidget(edtPortaActiveMQ, linha++, 1);
  layoutMQ->addWidget(new QLabel(Q("Identificador Único Servidor: "_ansi), gbActiveMQ), linha, 0);
  layoutMQ->addWidget(edtIdentificador, linha++, 1);
  // Only some programs have a broker log level of their own. The combo box exists just for them,
  // so any use of cbxNivelLog needs a null check.
  if (descricao_.Configuracao.NivelLogBrokerProprio) {
    cbxNivelLog = new QComboBox(gbActiveMQ);
    for (const char* nivel : kNiveisLogBroker) cbxNivelLog->addItem(nivel);
    layoutMQ->addWidget(new QLabel("Log :", gbActiveMQ), linha, 0);
    layoutMQ->addWidget(cbxNivelLog, linha++, 1);
  }
  layoutMQ->addWidget(new QLabel(Q("Tópico de Leitura:"_ansi), gbActiveMQ), linha, 0);
  layoutMQ->addWidget(lblAplicacao, linha++, 1);
  layoutConfiguracao->addWidget(gbActiveMQ, 0, 0, 3, 1);

  rgSincronizacao = new QGroupBox(Q("Usar Sincronização de Histórico"_ansi), tsConfiguracao);
  auto* layoutSincronizacao = new QHBoxLayout(rgSincronizacao);
  auto* sincronizacao = new QButtonGroup(rgSincronizacao);
  for (QString item : {Q("Sim"), Q("Não"_ansi)}) {
    auto* botao = new QRadioButton(item, rgSincronizacao);
    sincronizacao->addButton(botao);
    layoutSincronizacao->addWidget(botao);
  }
  rgSincronizacao->setEnabled(false);
  layoutConfiguracao->addWidget(rgSincronizacao, 0, 1);

  gbTempoListaHorarioVerao = new QGroupBox(Q("Lista de Horário de Verão"_ansi), tsConfiguracao);
  gbTempoListaHorarioVerao->setToolTip(Q("Tempo para atualizar a lista de horário de verão"_ansi));
  auto* layoutVerao = new QGridLayout(gbTempoListaHorarioVerao);
  edtIntervaloHorarioVerao = NovoSpin(kIntervaloMinimoHoras, kIntervaloMaximoHoras, gbTempoListaHorarioVerao);
  btnAtualizarListaHorarioVerao = new QPushButton("Atualizar", gbTempoListaHorarioVerao);
  btnAtualizarListaHorarioVerao->setToolTip(Q("Forçar Atualização da Lista"_ansi));
  lblTempoRestante = new QLabel("00:00", gbTempoListaHorarioVerao);
  lblTempoRestante->setToolTip("Tempo para o comando ser ligado automaticamente");
  layoutVerao->addWidget(new QLabel("Intervalo em horas (1 - 48): ", gbTempoListaHorarioVerao), 0, 0);
  layoutVerao->addWidget(edtIntervaloHorarioVerao, 0, 1);
  layoutVerao->addWidget(btnAtualizarListaHorarioVerao, 1, 0);
  layoutVerao->addWidget(lblTempoRestante, 1, 1);
  layoutConfiguracao->addWidget(gbTempoListaHorarioVerao, 1, 1);

  rgLog = new QGroupBox("Log", tsConfiguracao);
  auto* layoutLog = new QHBoxLayout(rgLog);  // three columns
  itensLog = new QButtonGroup(rgLog);
  const std::pair<const char*, TLogLevel> itens[] = {{"  Warning", stWarning}, {"  Error", stError}, {"  Debug", stDebug}};
  for (const auto& [texto, nivel] : itens) {
    auto* botao = new QRadioButton(texto, rgLog);
    // The button's id is the log level itself, which lets Ler use checkedId and Escrever find the
    // button by level with no table between them.
    itensLog->addButton(botao, nivel);
    layoutLog->addWidget(botao);
  }
  layoutConfiguracao->addWidget(rgLog, 3, 0);

  gbConfigGerais = new QGroupBox(Q("Configurações Gerais"_ansi), tsConfiguracao);
  auto* layoutGerais = new QGridLayout(gbConfigGerais);
  edtTimeOutTunel = NovoSpin(kTimeOutMinimoMin, kTimeOutMaximoMin, gbConfigGerais);
  edtTimeOutDBD = NovoSpin(kTimeOutMinimoMin, kTimeOutMaximoMin, gbConfigGerais);
  cbReplicado = new QCheckBox("Replicado", gbConfigGerais);
  cbDesconectar = new QCheckBox("Desconectar AVLS ao Fechar?", gbConfigGerais);
  cbDesconectar->setEnabled(false);
  layoutGerais->addWidget(new QLabel("TimeOut Tunel: ", gbConfigGerais), 0, 0);
  layoutGerais->addWidget(edtTimeOutTunel, 0, 1);
  layoutGerais->addWidget(new QLabel("min.", gbConfigGerais), 0, 2);
  layoutGerais->addWidget(new QLabel("TimeOut DBD: ", gbConfigGerais), 1, 0);
  layoutGerais->addWidget(edtTimeOutDBD, 1, 1);
  layoutGerais->addWidget(new QLabel("min.", gbConfigGerais), 1, 2);
  layoutGerais->addWidget(cbReplicado, 2, 0, 1, 3);
  layoutGerais->addWidget(cbDesconectar, 3, 0, 1, 3);
  layoutConfiguracao->addWidget(gbConfigGerais, 2, 1, 2, 1);

  auto* botoes = new QHBoxLayout;
  btnAplicar = new QPushButton(" Aplicar", tsConfiguracao);
  btnRestaurar = new QPushButton(" Restaurar", tsConfiguracao);
  // Nothing has changed yet; SetAlterada switches both buttons together from here on.
  btnAplicar->setEnabled(false);
  btnRestaurar->setEnabled(false);
  botoes->addStretch(1);
  botoes->addWidget(btnAplicar);
  botoes->addWidget(btnRestaurar);
  layoutConfiguracao->addLayout(botoes, 4, 0, 1, 2);
  pgcServidor->addTab(tsConfiguracao, Q("Configurações"_ansi));

  // Comandos
  tsComandos = new QWidget(pgcServidor);
  auto* layoutComandos = new QGridLayout(tsComandos);
  edtNumeroSerie = new QLineEdit(ParaQString(descricao_.NumeroSerieTeste), tsComandos);
  edtDispositivo = new QLineEdit(ParaQString(descricao_.DispositivoTeste), tsComandos);
  edtComando = new QLineEdit(tsComandos);
  btnEnviarSemK = new QPushButton("Comando sem P", tsComandos);
  layoutComandos->addWidget(new QLabel(Q("Número de Série AVL :"_ansi), tsComandos), 0, 0);
  layoutComandos->addWidget(edtNumeroSerie, 0, 1);
  layoutComandos->addWidget(new QLabel("Dispositivo :", tsComandos), 1, 0);
  layoutComandos->addWidget(edtDispositivo, 1, 1);
  layoutComandos->addWidget(new QLabel("Comando : ", tsComandos), 2, 0);
  layoutComandos->addWidget(edtComando, 2, 1);
  layoutComandos->addWidget(btnEnviarSemK, 3, 1);
  layoutComandos->setRowStretch(4, 1);
  pgcServidor->addTab(tsComandos, "Comandos");

  // The status bar.
  auto* barra = new QHBoxLayout;
  barra->setContentsMargins(4, 2, 4, 2);
  pnl1 = new QLabel(this);
  pnl2 = new QLabel(this);
  pnl3 = new QLabel(this);
  for (QLabel* painel : {pnl1, pnl2, pnl3}) {
    painel->setFrameShape(QFrame::StyledPanel);
    barra->addWidget(painel, 1);
  }
  raiz->addLayout(barra);

  // The action sits in no menu, so it must be added to the window for its shortcut to work.
  TeclaAtalhoComando = new QAction(this);
  TeclaAtalhoComando->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
  TeclaAtalhoComando->setShortcutContext(Qt::WindowShortcut);
  addAction(TeclaAtalhoComando);

  // Handlers: every setting control marks the page as changed.
  auto marcar = [this] { Tratar([this] { edtTimeOutChange(); }); };
  // With AlteracaoAoClicar the three text fields are left out here, and eventFilter marks the page
  // when the mouse is released over one of them.
  if (!descricao_.AlteracaoAoClicar) {
    for (QLineEdit* campo : {edtIPActiveMQ, edtPortaActiveMQ, edtIdentificador})
      connect(campo, &QLineEdit::textChanged, this, marcar);
  }
  // Connected after the items were added: the first addItem moves the index from -1 to 0, which
  // would already count as a change.
  if (cbxNivelLog != nullptr) connect(cbxNivelLog, &QComboBox::currentIndexChanged, this, marcar);
  // The clicked signals of buttons come from the user only; setChecked in Escrever does not raise
  // them.
  connect(sincronizacao, &QButtonGroup::idClicked, this, marcar);
  connect(itensLog, &QButtonGroup::idClicked, this, marcar);
  // Unlike the clicked signals, textChanged also fires when Escrever sets a different value, so
  // loading the page can mark it as changed.
  for (QSpinBox* spin : {edtIntervaloHorarioVerao, edtTimeOutTunel, edtTimeOutDBD})
    connect(spin, &QSpinBox::textChanged, this, marcar);
  connect(cbReplicado, &QCheckBox::clicked, this, marcar);
  connect(btnAplicar, &QPushButton::clicked, this, [this] { Tratar([this] { btnAplicarClick(); }); });
  connect(btnRestaurar, &QPushButton::clicked, this, [this] { Tratar([this] { btnRestaurarClick(); }); });
  connect(btnAtualizarListaHorarioVerao, &QPushButton::clicked, this,
          [this] { Tratar([this] { btnAtualizarListaHorarioVeraoClick(); }); });
  connect(btnEnviarSemK, &QPushButton::clicked, this, [this] { Tratar([this] { btnEnviarSemKClick(); }); });
  connect(TeclaAtalhoComando, &QAction::triggered, this, [this] { Tratar([this] { TeclaAtalhoComandoExecute(); }); });
}

void TfrmPrincipal::FormCreate() {
  pgcServidor->setTabVisible(kIndiceComandos, AmbienteDesenvolvimentoAtivo());
  // The quoted parts are copied as they stand. In the time, nn means minutes, since mm is the
  // month.
  pnl2->setText(ParaQString(FormatDateTime("\"Conectado desde \"dd.mm.yy\" às \"hh:nn:ss"_ansi, Now())));
  setWindowTitle(ParaQString(descricao_.Titulo));
  TIniFile ini(arquivoConfiguracao_);
  // -1 stands for a position that was never stored. Note the order below: PosicionarFormulario
  // takes top before left.
  const int32_t left = ini.ReadInteger("POSICIONAMENTO", "LEFT", -1);
  const int32_t top = ini.ReadInteger("POSICIONAMENTO", "TOP", -1);
  PosicionarFormulario(*this, top, left);
  // Selected last, so that the window opens on the log whatever was done to the tabs before.
  pgcServidor->setCurrentWidget(tsEventos);
}

// The way in for the window's handlers. Qt does not support exceptions passing through its event
// dispatch, so Guardado catches them and hands them to the loop's exception handler. A new
// connection should go through here too.
void TfrmPrincipal::Tratar(const std::function<void()>& Handler) { loop_.Guardado(Handler); }

// ------------------------------------------------------------------ window seam

int32_t TfrmPrincipal::Top() const { return y(); }
int32_t TfrmPrincipal::Left() const { return x(); }
// Both x() and y() and move() count the window frame, so a stored position read by Left and Top
// comes back to the same place. The other coordinate is kept.
void TfrmPrincipal::SetTop(int32_t Valor) { move(x(), Valor); }
void TfrmPrincipal::SetLeft(int32_t Valor) { move(Valor, y()); }

// The local shared_ptr keeps the controller alive until the call returns, even if its owner lets
// go of it meanwhile. With no controller the page stays as it is.
void TfrmPrincipal::RestaurarConfiguracao() {
  if (std::shared_ptr<TDMControleDispositivo> controle = DMPrincipal())
    BotaoRestaurar(*controle, *this, descricao_.Configuracao.NivelLogBrokerProprio);
}

void TfrmPrincipal::SetVisivel(bool Visivel) { setVisible(Visivel); }

// Tells whether the tab is offered at all, not whether it is the current page.
bool TfrmPrincipal::ComandosVisivel() const { return pgcServidor->isTabVisible(kIndiceComandos); }

void TfrmPrincipal::closeEvent(QCloseEvent* Evento) {
  if (modoServico_) {
    Evento->accept();  // the service's window only hides
    return;
  }
  // The form stays until the stop frees it.
  Evento->ignore();
  // An empty callback means the close request is just refused. The callback runs inside this event
  // and is a member of the window, so it may ask for the stop but must not destroy the window on
  // the spot.
  if (aoFechar_) Tratar(aoFechar_);
}

// Returning true swallows the event, false lets it go on to its receiver.
bool TfrmPrincipal::eventFilter(QObject* Objeto, QEvent* Evento) {
  auto* widget = qobject_cast<QWidget*>(Objeto);
  // Lets through whatever is not this window or a widget in it. isAncestorOf stops at window
  // borders, so message boxes are left out although the window is their parent.
  if (widget == nullptr || (widget != this && !isAncestorOf(widget))) return false;
  if (Evento->type() == QEvent::ShortcutOverride) {
    // While the test page may be switched, Ctrl+A is the switch, also in a
    // text field (which would take it as "select all").
    auto* tecla = static_cast<QKeyEvent*>(Evento);
    // The modifiers must be exactly Ctrl: Ctrl+Shift+A is not taken.
    if (tecla->key() == Qt::Key_A && tecla->modifiers() == Qt::ControlModifier && AmbienteDesenvolvimentoAtivo()) {
      // An override that nobody accepts makes Qt look for a shortcut, which triggers
      // TeclaAtalhoComando. Returning true keeps the event from the text field, which would accept
      // it and claim the key.
      Evento->ignore();
      return true;
    }
    return false;
  }
  // The release alone counts as a change, even if the text stays the same. The event is not
  // swallowed, so the field still handles the click.
  if (Evento->type() == QEvent::MouseButtonRelease && descricao_.AlteracaoAoClicar &&
      (widget == edtIPActiveMQ || widget == edtPortaActiveMQ || widget == edtIdentificador)) {
    Tratar([this] { edtTimeOutChange(); });
  }
  return false;
}

// ------------------------------------------------------------------ log view

int TfrmPrincipal::Count() const {
  // An empty document still has one (empty) block.
  return mmLogs->document()->isEmpty() ? 0 : mmLogs->document()->blockCount();
}

void TfrmPrincipal::Clear() { mmLogs->clear(); }

// A text with line breaks becomes several blocks: "a\nb" raises Count by 2, not by 1.
void TfrmPrincipal::Add(const std::string& Linha) { mmLogs->appendPlainText(ParaQString(Linha)); }

// ------------------------------------------------------------------ boxes

int TfrmPrincipal::Caixa(int Icone, const std::string& Texto, int Botoes) {
  // The pair has to go first: "a\r\nb" becomes "a\nb", while replacing the single "\r" first would
  // give two breaks.
  const std::string quebras = ReplaceAll(ReplaceAll(Texto, "\r\n", "\n"), "\r", "\n");
  QMessageBox caixa(static_cast<QMessageBox::Icon>(Icone), windowTitle(), ParaQString(quebras),
                    static_cast<QMessageBox::StandardButtons>(Botoes), this);
  // The box lives on the stack, so its pointer may stay in the list only during this call. A box
  // opened while another is up goes behind it and ends first, which is why removing the last entry
  // is right.
  caixas_.push_back(&caixa);
  // Removes the entry on any way out, also by exception. Being declared after the box, it is
  // destroyed before it, so the list never holds a dead box.
  struct Fim {
    std::vector<QMessageBox*>& caixas;
    ~Fim() { caixas.pop_back(); }
  } fim{caixas_};
  // Serves events until an answer comes, so timers, posted tasks and ResponderCaixas can run while
  // the caller waits here.
  return caixa.exec();
}

void TfrmPrincipal::Mensagem(const std::string& Texto) { Caixa(QMessageBox::NoIcon, Texto, QMessageBox::Ok); }

void TfrmPrincipal::Erro(const std::string& Texto) { Caixa(QMessageBox::Critical, Texto, QMessageBox::Ok); }

bool TfrmPrincipal::Confirmar(const std::string& Texto) {
  // Only Yes gives true; closing the box with Escape counts as No.
  return Caixa(QMessageBox::Warning, Texto, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// Answers the open boxes, newest first, since an outer exec can return only after the inner one.
// The list does not change during the loop: the entries go when each exec returns, after this
// method is done. With no box open it does nothing.
void TfrmPrincipal::ResponderCaixas() {
  for (auto caixa = caixas_.rbegin(); caixa != caixas_.rend(); ++caixa) {
    // No comes before OK, so a pending question is refused and never confirmed by a stop.
    QAbstractButton* resposta = (*caixa)->button(QMessageBox::No);
    if (resposta == nullptr) resposta = (*caixa)->button(QMessageBox::Ok);
    if (resposta != nullptr) resposta->click();
  }
}

// ------------------------------------------------------------------ settings page

TPaginaConfiguracao TfrmPrincipal::Ler() const {
  TPaginaConfiguracao pagina;
  pagina.Host = DeQString(edtIPActiveMQ->text());
  pagina.Porta = DeQString(edtPortaActiveMQ->text());
  pagina.Identificador = DeQString(edtIdentificador->text());
  if (cbxNivelLog != nullptr) pagina.NivelLogBroker = DeQString(cbxNivelLog->currentText());
  pagina.Aplicacao = DeQString(lblAplicacao->text());
  // -1 when no level is selected.
  pagina.NivelLog = itensLog->checkedId();
  pagina.TimeOutTunel = edtTimeOutTunel->value();
  pagina.TimeOutDBD = edtTimeOutDBD->value();
  // The text is passed beside the number because they can differ: an emptied field has no text
  // while value() still gives the last valid number.
  pagina.TextoTimeOutTunel = DeQString(edtTimeOutTunel->text());
  pagina.TextoTimeOutDBD = DeQString(edtTimeOutDBD->text());
  pagina.IntervaloHorarioVerao = edtIntervaloHorarioVerao->value();
  pagina.Replicado = cbReplicado->isChecked();
  return pagina;
}

// Setting the fields can raise the change signals, so a caller that wants the page unmarked has to
// call SetAlterada(false) after this, not before.
void TfrmPrincipal::Escrever(const TPaginaConfiguracao& Pagina) {
  // A level without a button leaves the present choice as it is.
  if (QAbstractButton* item = itensLog->button(Pagina.NivelLog)) item->setChecked(true);
  edtTimeOutDBD->setValue(Pagina.TimeOutDBD);
  edtTimeOutTunel->setValue(Pagina.TimeOutTunel);
  cbReplicado->setChecked(Pagina.Replicado);
  edtIdentificador->setText(ParaQString(Pagina.Identificador));
  edtIPActiveMQ->setText(ParaQString(Pagina.Host));
  edtPortaActiveMQ->setText(ParaQString(Pagina.Porta));
  lblAplicacao->setText(ParaQString(Pagina.Aplicacao));
  // findText gives -1 for an unknown level; max turns that into 0, the first item, instead of an
  // empty selection.
  if (cbxNivelLog != nullptr) cbxNivelLog->setCurrentIndex(std::max(0, cbxNivelLog->findText(ParaQString(Pagina.NivelLogBroker))));
  edtIntervaloHorarioVerao->setValue(Pagina.IntervaloHorarioVerao);
}

void TfrmPrincipal::SetAlterada(bool Alterada) {
  btnRestaurar->setEnabled(Alterada);
  btnAplicar->setEnabled(Alterada);
}

void TfrmPrincipal::Focar(TCampoConfiguracao Campo) {
  (Campo == TCampoConfiguracao::TimeOutDBD ? edtTimeOutDBD : edtTimeOutTunel)->setFocus();
}

// ------------------------------------------------------------------ handlers

void TfrmPrincipal::edtTimeOutChange() { SetAlterada(true); }

void TfrmPrincipal::btnAplicarClick() {
  if (std::shared_ptr<TDMControleDispositivo> controle = DMPrincipal())
    BotaoAplicar(*controle, *this, *this, descricao_.Configuracao);
}

void TfrmPrincipal::btnRestaurarClick() { RestaurarConfiguracao(); }

void TfrmPrincipal::btnAtualizarListaHorarioVeraoClick() {
  if (std::shared_ptr<TDMControleDispositivo> controle = DMPrincipal()) controle->ForcarConsultaGMT();
}

void TfrmPrincipal::TeclaAtalhoComandoExecute() {
  // The eventFilter check covers only the key override. With the focus outside a text field the
  // shortcut fires regardless, so the condition is needed here again.
  if (!AmbienteDesenvolvimentoAtivo()) return;
  pgcServidor->setTabVisible(kIndiceComandos, !ComandosVisivel());
}

void TfrmPrincipal::btnEnviarSemKClick() {
  // The letter goes in front as it is and only the typed text passes through HexaParaBytes, so an
  // empty command name is sent with everything in the parameters.
  EnviarComando("", "p" + HexaParaBytes(DeQString(edtComando->text())));
}

// The serial number is read at the moment of sending, so an edit in the field counts at once.
// Without a controller nothing is sent.
void TfrmPrincipal::EnviarComando(const std::string& Comando, const std::string& Parametros) {
  if (std::shared_ptr<TDMControleDispositivo> controle = DMPrincipal())
    EnviarComandoTeste(*controle, *this, descricao_, DeQString(edtNumeroSerie->text()), Comando, Parametros);
}

}  // namespace norvex::janela
