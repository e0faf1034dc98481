#include "window/AplicacaoQt.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTranslator>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "window/Principal.h"
#include "window/QtMainLoop.h"

namespace norvex::janela {

namespace {

bool Definida(const char* nome) {
  const char* valor = std::getenv(nome);
  return valor != nullptr && *valor != '\0';
}

// Qt's runtime folder (XDG_RUNTIME_DIR, which a login session sets): where
// none is set, as under a service or su, the service's own
// (RuntimeDirectory= in its unit), else one the program makes for itself in
// the temporary folder (mode 0700, a name of its own) and removes at the
// end. Without it Qt warns at every start and makes a folder of its own
// that stays.
class TPastaExecucao {
 public:
  TPastaExecucao() {
    if (Definida("XDG_RUNTIME_DIR")) return;
    if (Definida("RUNTIME_DIRECTORY")) {
      const std::string servico = std::getenv("RUNTIME_DIRECTORY");
      qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(servico.substr(0, servico.find(':'))));
      return;
    }
    std::error_code erro;
    std::string modelo = (std::filesystem::temp_directory_path(erro) / "norvex-runtime-XXXXXX").string();
    if (erro || ::mkdtemp(modelo.data()) == nullptr) return;  // Qt's own then
    pasta_ = modelo;
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(pasta_));
  }
  ~TPastaExecucao() {
    if (pasta_.empty()) return;
    std::error_code erro;
    std::filesystem::remove_all(pasta_, erro);
  }
  TPastaExecucao(const TPastaExecucao&) = delete;
  TPastaExecucao& operator=(const TPastaExecucao&) = delete;

 private:
  std::string pasta_;  // made here
};

class TAplicacaoQt : public IAplicacaoServidor {
 public:
  explicit TAplicacaoQt(const TOpcoesAplicacao& Opcoes) {
    if (QCoreApplication::instance() == nullptr) {
      qputenv("QT_QPA_PLATFORM", PlataformaQt(Opcoes.TelaReal));
      pastaExecucao_ = std::make_unique<TPastaExecucao>();
      aplicacao_ = std::make_unique<QApplication>(argc_, argv_);
    }
    QApplication::setQuitOnLastWindowClosed(false);
    traducao_ = CarregarTraducaoQt(QLocale::system());
    loop_ = std::make_unique<TQtMainLoop>();
  }

  ~TAplicacaoQt() override {
    notificador_.reset();
    janela_.reset();
    loop_.reset();
    traducao_.reset();
    aplicacao_.reset();
    pastaExecucao_.reset();
  }

  IMainLoop& Loop() override { return *loop_; }

  IJanelaServidor& CriarJanela(const TDescricaoJanela& Descricao, const std::string& ArquivoConfiguracao,
                               bool ModoServico, std::function<void()> AoFechar) override {
    janela_ = std::make_unique<TfrmPrincipal>(Descricao, ArquivoConfiguracao, *loop_, ModoServico, std::move(AoFechar));
    return *janela_;
  }

  void DestruirJanela() override { janela_.reset(); }

  void VigiarDescritor(int Descritor, std::function<void()> AoSinal) override {
    notificador_ = std::make_unique<QSocketNotifier>(Descritor, QSocketNotifier::Read);
    QObject::connect(notificador_.get(), &QSocketNotifier::activated, notificador_.get(),
                     [this, aoSinal = std::move(AoSinal)] { loop_->Guardado(aoSinal); });
  }

  void Executar() override {
    if (!pararPedido_) QApplication::exec();
  }

  void Parar() override {
    pararPedido_ = true;
    if (janela_) janela_->ResponderCaixas();
    QCoreApplication::exit(0);
  }

 private:
  int argc_ = 1;
  char nome_[7] = "norvex";
  char* argv_[2] = {nome_, nullptr};
  std::unique_ptr<TPastaExecucao> pastaExecucao_;  // with the QApplication
  std::unique_ptr<QApplication> aplicacao_;  // none when one existed already
  std::unique_ptr<QTranslator> traducao_;    // Qt's own words, when there is a translation
  std::unique_ptr<TQtMainLoop> loop_;
  std::unique_ptr<TfrmPrincipal> janela_;
  std::unique_ptr<QSocketNotifier> notificador_;
  bool pararPedido_ = false;
};

}  // namespace

const char* PlataformaQt(bool TelaReal) {
  return TelaReal && (Definida("DISPLAY") || Definida("WAYLAND_DISPLAY")) ? "xcb;offscreen" : "offscreen";
}

std::unique_ptr<QTranslator> CarregarTraducaoQt(const QLocale& Local) {
  auto traducao = std::make_unique<QTranslator>();
  if (!traducao->load(Local, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) return nullptr;
  QCoreApplication::installTranslator(traducao.get());
  return traducao;
}

TFabricaAplicacao FabricaAplicacaoQt() {
  return [](const TOpcoesAplicacao& Opcoes) -> std::unique_ptr<IAplicacaoServidor> {
    return std::make_unique<TAplicacaoQt>(Opcoes);
  };
}

}  // namespace norvex::janela
