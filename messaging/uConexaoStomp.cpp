#include "messaging/uConexaoStomp.h"

#include <utility>

#include "messaging/StompClient.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;

namespace {

class ClienteStompSocket : public IClienteStomp {
 public:
  void Connect(const std::string& host, int port, const std::string& login, const std::string& passcode) override {
    cliente_.Connect(host, port, login, passcode);
  }
  bool Connected() override { return cliente_.Connected(); }
  void Subscribe(const std::string& destination) override { cliente_.Subscribe(destination); }
  void Send(const std::string& destination, const std::string& body, const StompHeaders& headers) override {
    cliente_.Send(destination, body, headers);
  }
  std::optional<StompFrame> Receive(int waitMs) override { return cliente_.Receive(waitMs); }
  void Disconnect() noexcept override { cliente_.Disconnect(); }
  void SetErrorHandler(TratadorErro handler) override { cliente_.SetErrorHandler(std::move(handler)); }

 private:
  StompClient cliente_;
};

std::string Texto(std::string_view ansi) { return std::string(ansi); }

// The queue lock is tried this often before Enviar gives up.
constexpr int kTentativasLista = 3;
constexpr uint32_t kIntervaloTentativasMs = 50;
constexpr uint32_t kPausaCicloMs = 100;

}  // namespace

std::unique_ptr<IClienteStomp> CriarClienteStompSocket() { return std::make_unique<ClienteStompSocket>(); }

TAmbienteStomp TAmbienteStomp::Completo() const {
  TAmbienteStomp completo = *this;
  if (!completo.Agora) completo.Agora = [] { return Now(); };
  if (!completo.Ticks) completo.Ticks = [] { return TickCount64(); };
  if (!completo.Dormir) completo.Dormir = [](uint32_t ms) { SleepMs(ms); };
  if (!completo.CriarCliente) completo.CriarCliente = [] { return CriarClienteStompSocket(); };
  return completo;
}

std::string NomeParaArquivo(const std::string& Nome) {
  std::string seguro = ReplaceAll(Nome, "..", "_");
  seguro = ReplaceAll(seguro, "/", "_");
  return ReplaceAll(seguro, "\\", "_");
}

TItemStomp::TItemStomp(std::string Receiver_, std::string Topico_, std::string TopicoResposta_, std::string Funcao_,
                       std::string Mensagem_)
    : Receiver(std::move(Receiver_)),
      Topico(std::move(Topico_)),
      TopicoResposta(std::move(TopicoResposta_)),
      Funcao(std::move(Funcao_)),
      Mensagem(std::move(Mensagem_)) {}

std::string DestinoStomp(const std::string& Topico) { return "/topic/norvex." + Topico; }

StompHeaders MontarCabecalhosStomp(const TItemStomp& Item, const std::string& Nome, TDateTime Agora) {
  StompHeaders cabecalhos;
  cabecalhos.push_back({"Sender", Nome});
  cabecalhos.push_back({"Funcao", Item.Funcao});
  if (!Item.Receiver.empty()) cabecalhos.push_back({"Receiver", Item.Receiver});
  if (!Item.TopicoResposta.empty()) cabecalhos.push_back({"TopicoResposta", Item.TopicoResposta});
  cabecalhos.push_back({"DataHoraEnvio", FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", Agora)});
  return cabecalhos;
}

TConexaoStomp::TConexaoStomp(TAmbienteStomp Ambiente, TCredenciaisStomp Credenciais)
    : ambiente_(Ambiente.Completo()),
      credenciais_(std::move(Credenciais)),
      acessoLista_(ambiente_.SufixoSemaforo
                       ? TNorvexSemaphore("scAcessoListaStomp", ambiente_.TempoSemaforo, ambiente_.SufixoSemaforo)
                       : TNorvexSemaphore("scAcessoListaStomp", ambiente_.TempoSemaforo)) {}

TConexaoStomp::~TConexaoStomp() = default;

std::shared_ptr<TConexaoStomp> TConexaoStomp::Criar(const std::string& Nome, const std::string& Host, int32_t Porta,
                                                    std::shared_ptr<TNorvexLogger> Logger,
                                                    TProcedimentoFinalizacao ProcedimentoFinalizacao,
                                                    TCredenciaisStomp Credenciais, TAmbienteStomp Ambiente) {
  if (!Logger) throw EInvalidOperation("TConexaoStomp: no logger given");
  std::shared_ptr<TConexaoStomp> escritor(new TConexaoStomp(std::move(Ambiente), std::move(Credenciais)));
  std::string passo;
  try {
    passo = "Log";
    escritor->logger_ = Logger;
    Logger->SetPrefixo(Format("logEscritor%s_", {NomeParaArquivo(Nome)}));
    passo = "Info";
    passo = "ProcedimentoFinalizacao";
    if (ProcedimentoFinalizacao) escritor->procedimentoFinalizacao_ = std::move(ProcedimentoFinalizacao);
    passo = "Configs";
    escritor->nome_ = Nome;
    escritor->host_ = Host;
    escritor->porta_ = Porta;
    passo = "CriarServico";
    escritor->CriarServico();
    passo = "Resume";
    escritor->Start();
  } catch (...) {
    Logger->Log("CREATE: " + passo, true, {}, stError);
    escritor->Terminate();
    escritor->Finalizar();
    throw;
  }
  return escritor;
}

void TConexaoStomp::Enviar(const std::string& Receiver, const std::string& Topico, const std::string& TopicoResposta,
                           const std::string& Funcao, const std::string& Mensagem) {
  std::string passo = "Verificar Terminated";
  try {
    if (Terminated()) return;
    passo = "Criar item para repassar a lista";
    auto item = std::make_shared<const TItemStomp>(Receiver, Topico, TopicoResposta, Funcao, Mensagem);
    int tentativa = 1;
    int posicao = -1;
    for (;;) {
      try {
        passo = "Acessar Lista";
        acessoLista_.Enter();
        try {
          passo = "Adicionar ItemStomp a Lista";
          if (!listaFechada_) {
            lista_.push_back(item);
            posicao = static_cast<int>(lista_.size()) - 1;
            quantidade_ = static_cast<int>(lista_.size());
          }
        } catch (...) {
          acessoLista_.Leave();
          throw;
        }
        passo = "Liberar AcessoLista";
        acessoLista_.Leave();
        break;
      } catch (const EExternalException&) {
        if (passo != "Acessar Lista") {
          passo = Format("[%d] tentativas - %s", {tentativa, passo});
          throw;
        }
        ++tentativa;
        if (tentativa > kTentativasLista) {
          passo = Format("[%d] tentativas - %s", {tentativa, passo});
          throw;
        }
        ambiente_.Dormir(kIntervaloTentativasMs);
      } catch (...) {
        passo = Format("[%d] tentativas - %s", {tentativa, passo});
        throw;
      }
    }
    if (posicao < 0) return;  // the queue was handed over meanwhile
    passo = "Verificar Tamanho Lista";
    logger_->LogFmt("Adicionar item a lista[%d] [%s - %s] %s", {posicao, Topico, Funcao, Mensagem}, true, stDebug);
  } catch (const std::exception& e) {
    logger_->LogErro(&e,
                     Format("Enviar (%s, %s, %s, %s, %s) - %s", {Receiver, Topico, TopicoResposta, Funcao, Mensagem, passo}),
                     true);
    throw;
  }
}

bool TConexaoStomp::Conectado() {
  std::shared_ptr<IClienteStomp> cliente = Cliente();
  return cliente && cliente->Connected();
}

void TConexaoStomp::AtualizarConfiguracao(const TConfigServidoresStomp& Config, TLogLevel Nivel) {
  {
    std::lock_guard lock(pendenteMutex_);
    if (Config.Identificador != pendente_.Identificador || Config.IP != pendente_.IP ||
        Config.Porta != pendente_.Porta || Config.TempoLimite != pendente_.TempoLimite) {
      pendente_.Identificador = Config.Identificador;
      pendente_.IP = Config.IP;
      pendente_.Porta = Config.Porta;
      pendente_.TempoLimite = Config.TempoLimite;
      atualizacaoPendente_ = true;
    }
  }
  if (logger_->LogLevel() != Nivel) logger_->SetLogLevel(Nivel);
}

void TConexaoStomp::ForcarTermino() {
  logger_->Log(Texto("Término forçado pelo Gerenciador de Comunicação"_ansi), true, {}, stError);
  Terminate();
}

TListaItensStomp TConexaoStomp::RetirarPendentes() {
  acessoLista_.Enter();
  TListaItensStomp itens = std::move(lista_);
  lista_.clear();
  listaFechada_ = true;
  quantidade_ = 0;
  acessoLista_.Leave();
  return itens;
}

bool TConexaoStomp::Antepor(const TListaItensStomp& Itens) {
  if (Itens.empty()) return true;
  acessoLista_.Enter();
  const bool aberta = !listaFechada_;
  if (aberta) {
    lista_.insert(lista_.begin(), Itens.begin(), Itens.end());
    quantidade_ = static_cast<int>(lista_.size());
  }
  acessoLista_.Leave();
  return aberta;
}

std::shared_ptr<IClienteStomp> TConexaoStomp::Cliente() const {
  std::lock_guard lock(clienteMutex_);
  return cliente_;
}

void TConexaoStomp::TrocarCliente(std::shared_ptr<IClienteStomp> novo) {
  std::shared_ptr<IClienteStomp> antigo;
  {
    std::lock_guard lock(clienteMutex_);
    antigo = std::move(cliente_);
    cliente_ = std::move(novo);
  }
  if (antigo) antigo->Disconnect();
}

void TConexaoStomp::RemoverPrimeiro(const std::shared_ptr<const TItemStomp>& item) {
  acessoLista_.Enter();
  if (!lista_.empty() && lista_.front() == item) lista_.pop_front();
  quantidade_ = static_cast<int>(lista_.size());
  acessoLista_.Leave();
}

void TConexaoStomp::CriarServico() {
  if (Conectado()) return;
  try {
    logger_->LogFmt(Texto("Tentar conexão com ActiveMQ [%s:%d]"_ansi), {host_, porta_}, true, stWarning);
    std::shared_ptr<IClienteStomp> novo = ambiente_.CriarCliente();
    novo->Connect(host_, porta_, credenciais_.Login, credenciais_.Passcode);
    TrocarCliente(std::move(novo));
    logger_->Log(Texto("Conexão estabelecida com sucesso!"_ansi), true, {}, stDebug);
  } catch (const std::exception& e) {
    logger_->LogErro(&e, "CriarServico", true);
    Terminate();
    throw;
  }
}

void TConexaoStomp::AplicarAtualizacao() {
  TConfigServidoresStomp pendente;
  {
    std::lock_guard lock(pendenteMutex_);
    if (!atualizacaoPendente_) return;
    pendente = pendente_;
  }
  TrocarCliente(nullptr);
  if (!MesmoTexto(pendente.Identificador, nome_)) {
    nome_ = pendente.Identificador;
    logger_->SetPrefixo(Format("logEscritor%s_", {NomeParaArquivo(nome_)}));
  }
  host_ = pendente.IP;
  porta_ = pendente.Porta;
  CriarServico();
  std::lock_guard lock(pendenteMutex_);
  // A newer update that came in meanwhile stays pending.
  if (pendente_.Identificador == pendente.Identificador && pendente_.IP == pendente.IP &&
      pendente_.Porta == pendente.Porta && pendente_.TempoLimite == pendente.TempoLimite)
    atualizacaoPendente_ = false;
}

void TConexaoStomp::Execute() {
  std::string passo;
  int falhas = 0;
  try {
    while (!Terminated()) {
      try {
        ambiente_.Dormir(kPausaCicloMs);
        passo = "Aplicar Atualizacao";
        AplicarAtualizacao();
        passo = "Verificar Lista";
        while (quantidade_.load() > 0) {
          passo = Format(Texto("Copiar 1ª Mensagem Lida de %d itens"_ansi), {quantidade_.load()});
          std::shared_ptr<const TItemStomp> item;
          int contagem = 0;
          acessoLista_.Enter();
          passo = "Enviar Msg: Lista.Count";
          contagem = static_cast<int>(lista_.size());
          passo = "Enviar Msg: Ler primeiro Item Lista";
          if (!lista_.empty()) item = lista_.front();
          passo = "Enviar Msg: Liberar Acesso Lista";
          acessoLista_.Leave();

          passo = "Erro Tratar Mensagem Lida";
          if (!item) {
            logger_->Log(Texto("* * * * Não possui item associado"_ansi), true, {}, stDebug);
            continue;
          }
          passo = "Criar Servico";
          CriarServico();
          passo = "Conectar Stomp";
          if (!Conectado())
            throw EInvalidOperation(Format(Texto("[%s] Não foi possível conectar no ActiveMQ [%s] caminho: %s:%d%s [Resposta: %s]"_ansi),
                                           {"TConexaoStomp", nome_, host_, porta_, item->Topico, item->TopicoResposta}));
          passo = "Criar Headers";
          StompHeaders cabecalhos = MontarCabecalhosStomp(*item, nome_, ambiente_.Agora());
          const std::string destino = DestinoStomp(item->Topico);
          passo = Format(Texto("Msg (1ª de %d) para [%s].%s Destinatário [%s] - %s"_ansi),
                         {contagem, destino, item->Funcao, item->Receiver, item->Mensagem});
          std::shared_ptr<IClienteStomp> cliente = Cliente();
          if (!cliente) throw EInvalidOperation("TConexaoStomp: no broker client");
          try {
            cliente->Send(destino, item->Mensagem, cabecalhos);
          } catch (const EStompFrameError&) {
            // This frame can never be written (a body holding NUL): keeping
            // it would block everything queued behind it.
            RemoverPrimeiro(item);
            throw;
          }
          logger_->Log(passo, true, {}, stWarning);
          passo = "Remover Item Lista";
          RemoverPrimeiro(item);
          passo = "Resetar Tentativas";
          falhas = 1;
          passo = Texto("Limpar Variáveis"_ansi);
        }
      } catch (const std::exception& e) {
        logger_->LogErro(&e, Format("TConexaoStomp.Execute.%s na tentativa: %d", {passo, falhas}), true);
        if (falhas == 3)
          Terminate();
        else
          ++falhas;
      }
    }
  } catch (...) {
    // Only a failing logger gets here; the thread ends all the same.
  }
  try {
    logger_->Log(Texto("* * * * Saindo função EXECUTE"_ansi), true, {}, stError);
  } catch (...) {
  }
  Terminate();
  Finalizar();
}

void TConexaoStomp::Finalizar() noexcept {
  if (finalizado_.exchange(true)) return;
  try {
    logger_->LogFmt("INICIANDO DESTROY - [%d] ITENS NA LISTA", {quantidade_.load()}, true, stError);
  } catch (...) {
  }
  TrocarCliente(nullptr);
  // The taker-over (the manager) may take the queued items from here.
  if (procedimentoFinalizacao_) {
    TProcedimentoFinalizacao procedimento = std::move(procedimentoFinalizacao_);
    procedimentoFinalizacao_ = nullptr;
    try {
      procedimento(this);
    } catch (...) {
    }
  }
  try {
    RetirarPendentes();  // what nobody took over is lost here
  } catch (...) {
  }
  try {
    logger_->Log("FINALIZADO DESTROY", true, {}, stError);
  } catch (...) {
  }
}

}  // namespace norvex
