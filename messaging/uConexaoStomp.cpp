#include "messaging/uConexaoStomp.h"

#include <utility>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;

namespace {

std::string Texto(std::string_view ansi) { return std::string(ansi); }

// The queue lock is tried this often before Enviar gives up.
constexpr int kTentativasLista = 3;
constexpr uint32_t kIntervaloTentativasMs = 50;
constexpr uint32_t kPausaCicloMs = 100;

}  // namespace

TItemStomp::TItemStomp(std::string Receiver_, std::string Topico_, std::string TopicoResposta_, std::string Funcao_,
                       std::string Mensagem_)
    : Receiver(std::move(Receiver_)),
      Topico(std::move(Topico_)),
      TopicoResposta(std::move(TopicoResposta_)),
      Funcao(std::move(Funcao_)),
      Mensagem(std::move(Mensagem_)) {}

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
    : TThreadStomp(std::move(Ambiente), std::move(Credenciais), "logEscritor%s_"),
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
  escritor->Construir(std::move(Logger), std::move(ProcedimentoFinalizacao), Nome, Host, Porta);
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

TListaItensStomp TConexaoStomp::RetirarPendentes() {
  std::lock_guard envio(envioMutex_);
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

bool TConexaoStomp::EnviarPrimeiro(IClienteStomp& Cliente, const std::shared_ptr<const TItemStomp>& Item,
                                   const StompHeaders& Cabecalhos) {
  std::lock_guard envio(envioMutex_);
  if (listaFechada_) return false;  // the successor has it
  try {
    Cliente.Send(DestinoStomp(Item->Topico), Item->Mensagem, Cabecalhos);
  } catch (const EStompFrameError&) {
    // This frame can never be written (a body holding NUL): keeping it
    // would block everything queued behind it.
    RemoverPrimeiro(Item);
    throw;
  }
  RemoverPrimeiro(Item);
  return true;
}

void TConexaoStomp::CriarServico() {
  if (Conectado()) return;
  logger_->LogFmt(Texto("Tentar conexão com ActiveMQ [%s:%d]"_ansi), {host_, porta_}, true, stWarning);
  TrocarCliente(Conectar());
}

void TConexaoStomp::DescartarCliente() noexcept { TrocarCliente(nullptr); }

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
          passo = Format(Texto("Msg (1ª de %d) para [%s].%s Destinatário [%s] - %s"_ansi),
                         {contagem, DestinoStomp(item->Topico), item->Funcao, item->Receiver, item->Mensagem});
          std::shared_ptr<IClienteStomp> cliente = Cliente();
          if (!cliente) throw EInvalidOperation("TConexaoStomp: no broker client");
          if (!EnviarPrimeiro(*cliente, item, cabecalhos)) break;
          logger_->Log(passo, true, {}, stWarning);
          passo = "Resetar Tentativas";
          falhas = 1;
          passo = Texto("Limpar Variáveis"_ansi);
        }
      } catch (const std::exception& e) {
        RegistrarFalha(e, Format("TConexaoStomp.Execute.%s na tentativa: %d", {passo, falhas}), falhas);
      }
    }
  } catch (...) {
    // Only a failing logger gets here; the thread ends all the same.
  }
  SairExecute();
}

void TConexaoStomp::AoFinalizar() noexcept {
  // The end procedure (the manager) has taken over what it wanted; what is
  // left is lost here.
  try {
    RetirarPendentes();
  } catch (...) {
  }
}

}  // namespace norvex
