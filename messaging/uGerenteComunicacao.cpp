#include "messaging/uGerenteComunicacao.h"

#include <utility>

#include "messaging/MensagemMQ.h"
#include "platform/Format.h"
#include "platform/System.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;

namespace {

constexpr int64_t kSegundosFreio = 30;
constexpr uint32_t kPausaFreioMs = 334;
constexpr uint32_t kEsperaEncerramentoMs = 2000;

}  // namespace

std::shared_ptr<TGerenteComunicacao> TGerenteComunicacao::Criar(TAmbienteGerente Ambiente) {
  return std::shared_ptr<TGerenteComunicacao>(new TGerenteComunicacao(std::move(Ambiente)));
}

TGerenteComunicacao::TGerenteComunicacao(TAmbienteGerente Ambiente) : ambiente_(std::move(Ambiente)) {
  if (!ambiente_.Agora) ambiente_.Agora = [] { return Now(); };
  if (!ambiente_.Dormir) ambiente_.Dormir = [](uint32_t ms) { SleepMs(ms); };
  ultimoInicio_ = IncMinute(ambiente_.Agora(), -10);
  proximoInicio_ = ultimoInicio_;
}

TGerenteComunicacao::~TGerenteComunicacao() {
  try {
    EncerrarComunicacao();
  } catch (...) {
  }
}

TProcedimentoFinalizacao TGerenteComunicacao::Procedimento() {
  // A thread may end after its manager: it then finds nobody to tell.
  std::weak_ptr<TGerenteComunicacao> gerente = weak_from_this();
  return [gerente](TThread* thread) {
    if (std::shared_ptr<TGerenteComunicacao> g = gerente.lock()) g->AoFinalizarThreadStomp(thread);
  };
}

void TGerenteComunicacao::IniciarComunicacao(TClasseSolicitacoes ClasseSolicitacoes, const std::string& TopicoLeitura,
                                             const std::string& Identificador, const std::string& Host, int32_t Porta,
                                             int32_t TempoLimite, std::shared_ptr<TNorvexLogger> LogEscritor,
                                             std::shared_ptr<TNorvexLogger> LogLeitor,
                                             const TCredenciaisStomp& Credenciais) {
  // 1. The restart brake.
  TDateTime agora = ambiente_.Agora();
  bool frear;
  {
    std::lock_guard lock(mutex_);
    frear = SecondsBetween(ultimoInicio_, agora) <= kSegundosFreio;
  }
  if (frear) {
    PararComunicacao();
    std::lock_guard lock(mutex_);
    proximoInicio_ = IncMinute(agora, 1);
  }
  // 2. Wait for the allowed start.
  for (;;) {
    TDateTime proximo;
    {
      std::lock_guard lock(mutex_);
      proximo = proximoInicio_;
    }
    if (proximo == 0 || ambiente_.Agora() >= proximo) break;
    ambiente_.Dormir(kPausaFreioMs);
  }
  {
    std::lock_guard lock(mutex_);
    encerrando_ = false;
    if (LogEscritor) logEscritor_ = LogEscritor;
  }

  // 3. The reader.
  if (ClasseSolicitacoes) {
    std::shared_ptr<TLeitorStomp> leitor = Leitor();
    if (!leitor || leitor->Terminated()) {
      {
        std::lock_guard lock(mutex_);
        topicoProprio_ = TopicoLeitura;
      }
      if (LogLeitor) AjustarDiretorioLog(*LogLeitor, TopicoLeitura);
      std::shared_ptr<TLeitorStomp> novo =
          TLeitorStomp::Criar(std::move(ClasseSolicitacoes), Identificador, TopicoLeitura, Host, Porta, TempoLimite,
                              LogLeitor, Procedimento(), Credenciais, ambiente_.Threads);
      std::lock_guard lock(mutex_);
      leitor_ = std::move(novo);
    }
  }

  // 4. The writer. One asked to stop counts as missing: it drops whatever it is given.
  std::shared_ptr<TConexaoStomp> antigo = Escritor();
  if (!antigo || antigo->Terminated() || !antigo->Conectado()) {
    const std::string topico = TopicoProprio();
    if (LogEscritor) AjustarDiretorioLog(*LogEscritor, topico.empty() ? Identificador : topico);
    std::shared_ptr<TConexaoStomp> novo =
        TConexaoStomp::Criar(Identificador, Host, Porta, LogEscritor, Procedimento(), Credenciais, ambiente_.Threads);
    std::unique_lock envio(envio_);
    std::lock_guard lock(mutex_);
    antigo = escritor_;
    // What the old writer still holds goes first, after what an ended one left.
    TListaItensStomp itens = std::move(guardados_);
    guardados_.clear();
    if (antigo) {
      try {
        TListaItensStomp doAntigo = antigo->RetirarPendentes();
        itens.insert(itens.end(), doAntigo.begin(), doAntigo.end());
      } catch (...) {
        // Its queue lock was not had: its queue stays open and, told to stop
        // below, it still sends what it holds before it ends (if it can).
      }
    }
    bool entregues = false;
    try {
      entregues = novo->Antepor(itens);
    } catch (...) {
      entregues = false;
    }
    if (!entregues) guardados_ = std::move(itens);
    escritor_ = novo;
    // A writer replaced for not being connected would otherwise live for ever.
    if (antigo && !antigo->Terminated()) antigo->ForcarTermino();
  }

  // 5.
  std::lock_guard lock(mutex_);
  ultimoInicio_ = ambiente_.Agora();
  proximoInicio_ = 0;
}

bool TGerenteComunicacao::ComunicacaoAtiva() {
  std::shared_ptr<TLeitorStomp> leitor = Leitor();
  std::shared_ptr<TConexaoStomp> escritor = Escritor();
  const bool ativa = leitor && !leitor->Terminated() && escritor && !escritor->Terminated() && escritor->Conectado();
  if (!ativa) {
    std::lock_guard lock(mutex_);
    if (proximoInicio_ == 0) proximoInicio_ = IncSecond(ambiente_.Agora(), 1);
  }
  return ativa;
}

void TGerenteComunicacao::PararComunicacao() {
  if (std::shared_ptr<TLeitorStomp> leitor = Leitor()) leitor->ForcarTermino();
  if (std::shared_ptr<TConexaoStomp> escritor = Escritor()) escritor->ForcarTermino();
}

void TGerenteComunicacao::EncerrarComunicacao() {
  {
    std::lock_guard lock(mutex_);
    encerrando_ = true;
  }
  std::shared_ptr<TLeitorStomp> leitor = Leitor();
  std::shared_ptr<TConexaoStomp> escritor = Escritor();
  PararComunicacao();
  if (leitor) leitor->WaitFor(kEsperaEncerramentoMs);
  if (escritor) escritor->WaitFor(kEsperaEncerramentoMs);
  std::shared_ptr<TNorvexLogger> logger;
  int perdidos = 0;
  {
    std::lock_guard lock(mutex_);
    perdidos = static_cast<int>(guardados_.size());
    guardados_.clear();
    logger = logEscritor_;
  }
  // A writer that ended counted its own items in its destroy line.
  if (escritor && !escritor->Finished()) perdidos += escritor->QuantidadeItens();
  if (perdidos > 0 && logger)
    logger->LogFmt(std::string("Encerrando comunicação - [%d] mensagens não enviadas descartadas"_ansi), {perdidos},
                   true, stError);
}

void TGerenteComunicacao::AtualizarConfiguracaoStomp(const TConfigServidoresStomp& Config, TLogLevel Nivel) {
  if (std::shared_ptr<TLeitorStomp> leitor = Leitor()) leitor->AtualizarConfiguracao(Config, Nivel);
  if (std::shared_ptr<TConexaoStomp> escritor = Escritor()) escritor->AtualizarConfiguracao(Config, Nivel);
}

void TGerenteComunicacao::AoFinalizarThreadStomp(TThread* Thread) {
  if (Thread == nullptr) return;
  std::unique_lock envio(envio_);
  std::lock_guard lock(mutex_);
  if (leitor_ && Thread == leitor_.get()) leitor_.reset();
  if (escritor_ && Thread == escritor_.get()) {
    std::shared_ptr<TConexaoStomp> escritor = std::move(escritor_);
    escritor_.reset();
    if (!encerrando_) {
      try {
        TListaItensStomp itens = escritor->RetirarPendentes();
        guardados_.insert(guardados_.end(), itens.begin(), itens.end());
      } catch (...) {
        // Its queue lock was not had: the writer drops them and counts them.
      }
    }
  }
}

void TGerenteComunicacao::EnviarCorpo(const std::string& Receiver, const std::string& Topico,
                                      const std::string& Funcao, const std::function<std::string()>& Corpo) {
  std::shared_lock envio(envio_);
  std::shared_ptr<TConexaoStomp> escritor;
  std::string topicoProprio;
  {
    std::lock_guard lock(mutex_);
    escritor = escritor_;
    topicoProprio = topicoProprio_;
  }
  if (!escritor) return;
  escritor->Enviar(Receiver, Topico, topicoProprio, Funcao, Corpo());
}

void TGerenteComunicacao::EnviarTexto(const std::string& Receiver, const std::string& Topico,
                                      const std::string& Funcao, const std::string& Texto) {
  EnviarCorpo(Receiver, Topico, Funcao, [&] { return Texto; });
}

void TGerenteComunicacao::EnviarMensagem(const std::string& Receiver, const std::string& Topico,
                                         const std::string& Funcao, const std::string& Texto) {
  EnviarCorpo(Receiver, Topico, Funcao, [&]() -> std::string {
    if (Texto.empty()) return {};
    return MontarMensagem({"Mensagem"}, {Variant(Texto)}, {}, {}, DatasComoTexto(Topico));
  });
}

void TGerenteComunicacao::EnviarParametros(const std::string& Receiver, const std::string& Topico,
                                           const std::string& Funcao, const std::vector<std::string>& Nomes,
                                           const std::vector<Variant>& Valores) {
  EnviarCorpo(Receiver, Topico, Funcao,
              [&] { return MontarMensagem(Nomes, Valores, {}, {}, DatasComoTexto(Topico)); });
}

void TGerenteComunicacao::EnviarParametrosObjetos(const std::string& Receiver, const std::string& Topico,
                                                  const std::string& Funcao, const std::vector<std::string>& Nomes,
                                                  const std::vector<Variant>& Valores,
                                                  const std::vector<std::string>& NomesObjetos,
                                                  const std::vector<const contracts::TROComplexType*>& Objetos) {
  EnviarCorpo(Receiver, Topico, Funcao,
              [&] { return MontarMensagem(Nomes, Valores, NomesObjetos, Objetos, DatasComoTexto(Topico)); });
}

std::shared_ptr<TLeitorStomp> TGerenteComunicacao::Leitor() const {
  std::lock_guard lock(mutex_);
  return leitor_;
}

std::shared_ptr<TConexaoStomp> TGerenteComunicacao::Escritor() const {
  std::lock_guard lock(mutex_);
  return escritor_;
}

std::string TGerenteComunicacao::TopicoProprio() const {
  std::lock_guard lock(mutex_);
  return topicoProprio_;
}

int TGerenteComunicacao::ItensGuardados() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(guardados_.size());
}

void AjustarDiretorioLog(TNorvexLogger& Logger, const std::string& Pasta) {
  const std::string pasta = NomeParaArquivo(Pasta);
  const std::string diretorio = Logger.Diretorio();
  if (diretorio.find(pasta) == std::string::npos) Logger.SetDiretorio(diretorio + pasta);
}

TGerenteComunicacao& GerenteComunicacao() {
  static auto* gerente = new std::shared_ptr<TGerenteComunicacao>(TGerenteComunicacao::Criar());
  return **gerente;
}

void IniciarComunicacao(TClasseSolicitacoes ClasseSolicitacoes, const std::string& TopicoLeitura,
                        const std::string& Identificador, const std::string& Host, int32_t Porta, int32_t TempoLimite,
                        std::shared_ptr<TNorvexLogger> LogEscritor, std::shared_ptr<TNorvexLogger> LogLeitor,
                        const TCredenciaisStomp& Credenciais) {
  GerenteComunicacao().IniciarComunicacao(std::move(ClasseSolicitacoes), TopicoLeitura, Identificador, Host, Porta,
                                          TempoLimite, std::move(LogEscritor), std::move(LogLeitor), Credenciais);
}

bool ComunicacaoAtiva() { return GerenteComunicacao().ComunicacaoAtiva(); }
void PararComunicacao() { GerenteComunicacao().PararComunicacao(); }
void EncerrarComunicacao() { GerenteComunicacao().EncerrarComunicacao(); }

void AtualizarConfiguracaoStomp(const TConfigServidoresStomp& Config, TLogLevel Nivel) {
  GerenteComunicacao().AtualizarConfiguracaoStomp(Config, Nivel);
}

void EnviarTexto(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                 const std::string& Texto) {
  GerenteComunicacao().EnviarTexto(Receiver, Topico, Funcao, Texto);
}

void EnviarMensagem(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                    const std::string& Texto) {
  GerenteComunicacao().EnviarMensagem(Receiver, Topico, Funcao, Texto);
}

void EnviarParametros(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                      const std::vector<std::string>& Nomes, const std::vector<Variant>& Valores) {
  GerenteComunicacao().EnviarParametros(Receiver, Topico, Funcao, Nomes, Valores);
}

void EnviarParametrosObjetos(const std::string& Receiver, const std::string& Topico, const std::string& Funcao,
                             const std::vector<std::string>& Nomes, const std::vector<Variant>& Valores,
                             const std::vector<std::string>& NomesObjetos,
                             const std::vector<const contracts::TROComplexType*>& Objetos) {
  GerenteComunicacao().EnviarParametrosObjetos(Receiver, Topico, Funcao, Nomes, Valores, NomesObjetos, Objetos);
}

}  // namespace norvex
