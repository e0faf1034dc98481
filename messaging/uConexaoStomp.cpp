#include "messaging/uConexaoStomp.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>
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
// How long one look for receipts may wait when there is nothing to write.
constexpr int kEsperaReciboMs = 20;

std::optional<uint64_t> NumeroRecibo(const std::string& texto) {
  uint64_t numero = 0;
  auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), numero);
  if (erro != std::errc() || fim != texto.data() + texto.size() || texto.empty()) return std::nullopt;
  return numero;
}

// The bytes of a header line on the wire (UTF-8, escaped), worked out only
// when it might be near the broker's limit.
bool CabecalhoCabe(std::string_view nome, std::string_view valor) {
  if ((nome.size() + valor.size()) * 3 + 1 <= kStompMaxHeaderLineBytes) return true;
  return Win1252ToUtf8(nome).size() + 1 + EscapeStompHeaderValue(Win1252ToUtf8(valor)).size() <=
         kStompMaxHeaderLineBytes;
}

// Raises EStompFrameError for a frame the broker refuses whatever we do:
// the item's under the Sender given (the time header has a fixed size).
void VerificarLimitesBroker(const TItemStomp& Item, const std::string& Sender) {
  if (!CabecalhoCabe("destination", DestinoStomp(Item.Topico)) || !CabecalhoCabe("Sender", Sender) ||
      !CabecalhoCabe("Funcao", Item.Funcao) || !CabecalhoCabe("Receiver", Item.Receiver) ||
      !CabecalhoCabe("TopicoResposta", Item.TopicoResposta))
    throw EStompFrameError("STOMP header line over " + std::to_string(kStompMaxHeaderLineBytes) + " bytes");
  // The broker refuses a larger body (ERROR, and the connection closed)
  // however often it is written.
  if (Item.Mensagem.size() > kStompMaxBodyBytes)
    throw EStompFrameError("STOMP body over the broker's " + std::to_string(kStompMaxBodyBytes) + " bytes");
}

// The transactions of every writer of the process are numbered apart, so
// the frames of two batches never carry the same one, and their names hold
// the process (its id and the time it started): a confirmation an earlier
// process left in the queue never names a batch of this one.
std::atomic<uint64_t> proximaTransacao{1};
std::atomic<uint64_t> proximaLigacao{1};

const std::string& PrefixoTransacao() {
  static const std::string prefixo =
      "escritor-" + std::to_string(getpid()) + "-" +
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count()) +
      "-";
  return prefixo;
}

std::string TextoTransacao(uint64_t Numero) { return PrefixoTransacao() + std::to_string(Numero); }

// The number of a transaction of this process by its name.
std::optional<uint64_t> NumeroTransacao(const std::string& Texto) {
  const std::string& prefixo = PrefixoTransacao();
  if (Texto.size() <= prefixo.size() || Texto.compare(0, prefixo.size(), prefixo) != 0) return std::nullopt;
  return NumeroRecibo(Texto.substr(prefixo.size()));
}

// The header of a batch's confirmation that names its transaction.
constexpr const char* kCabecalhoTransacao = "Transacao";

}  // namespace

std::string FilaConfirmacoesStomp(const std::string& Nome) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string nome;
  nome.reserve(Nome.size());
  for (unsigned char c : Nome) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      nome += static_cast<char>(c);
    } else {
      nome += '_';
      nome += kHex[c >> 4];
      nome += kHex[c & 0x0F];
    }
  }
  constexpr size_t kMaximo = 200, kInicio = 180;
  if (nome.size() > kMaximo) {
    // FNV-1a of the whole name.
    uint64_t digesto = 14695981039346656037ull;
    for (unsigned char c : Nome) digesto = (digesto ^ c) * 1099511628211ull;
    std::string fim = "_";
    for (int k = 60; k >= 0; k -= 4) fim += kHex[(digesto >> k) & 0x0F];
    nome = nome.substr(0, kInicio) + fim;
  }
  return "/queue/norvex." + nome + ".Confirmacoes";
}

TItemStomp::TItemStomp(std::string Receiver_, std::string Topico_, std::string TopicoResposta_, std::string Funcao_,
                       std::string Mensagem_, std::shared_ptr<const void> Reserva)
    : Receiver(std::move(Receiver_)),
      Topico(std::move(Topico_)),
      TopicoResposta(std::move(TopicoResposta_)),
      Funcao(std::move(Funcao_)),
      Mensagem(std::move(Mensagem_)),
      reserva_(std::move(Reserva)) {}

int64_t TItemStomp::Tamanho() const {
  return static_cast<int64_t>(Receiver.size() + Topico.size() + TopicoResposta.size() + Funcao.size() +
                              Mensagem.size());
}

StompHeaders MontarCabecalhosStomp(const TItemStomp& Item, const std::string& Nome, TDateTime Agora) {
  StompHeaders cabecalhos;
  cabecalhos.reserve(5);
  cabecalhos.push_back({"Sender", Nome});
  cabecalhos.push_back({"Funcao", Item.Funcao});
  if (!Item.Receiver.empty()) cabecalhos.push_back({"Receiver", Item.Receiver});
  if (!Item.TopicoResposta.empty()) cabecalhos.push_back({"TopicoResposta", Item.TopicoResposta});
  cabecalhos.push_back({"DataHoraEnvio", FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", Agora)});
  return cabecalhos;
}

TConexaoStomp::TConexaoStomp(TAmbienteStomp Ambiente, TCredenciaisStomp Credenciais)
    : TThreadStomp(std::move(Ambiente), std::move(Credenciais), "logEscritor%s_"),
      janelaItens_(ambiente_.JanelaItens > 0 ? ambiente_.JanelaItens : kJanelaItensStomp),
      janelaBytes_(ambiente_.JanelaBytes > 0 ? ambiente_.JanelaBytes : kJanelaBytesStomp),
      tempoReciboMs_(ambiente_.TempoReciboMs > 0 ? ambiente_.TempoReciboMs : kTempoReciboStompMs),
      acessoLista_(ambiente_.SufixoSemaforo
                       ? TNorvexSemaphore("scAcessoListaStomp", ambiente_.TempoSemaforo, ambiente_.SufixoSemaforo)
                       : TNorvexSemaphore("scAcessoListaStomp", ambiente_.TempoSemaforo)),
      despertar_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TConexaoStomp::~TConexaoStomp() {
  if (despertar_ >= 0) close(despertar_);
}

std::shared_ptr<TConexaoStomp> TConexaoStomp::Criar(const std::string& Nome, const std::string& Host, int32_t Porta,
                                                    std::shared_ptr<TNorvexLogger> Logger,
                                                    TProcedimentoFinalizacao ProcedimentoFinalizacao,
                                                    TCredenciaisStomp Credenciais, TAmbienteStomp Ambiente) {
  if (!Logger) throw EInvalidOperation("TConexaoStomp: no logger given");
  std::shared_ptr<TConexaoStomp> escritor(new TConexaoStomp(std::move(Ambiente), std::move(Credenciais)));
  escritor->Construir(std::move(Logger), std::move(ProcedimentoFinalizacao), Nome, Host, Porta);
  return escritor;
}

void TConexaoStomp::AtualizarQuantidade() {
  naFila_ = static_cast<int>(lista_.size());
  quantidade_ = static_cast<int>(lista_.size() + janela_.size());
}

void TConexaoStomp::Enviar(const std::string& Receiver, const std::string& Topico, const std::string& TopicoResposta,
                           const std::string& Funcao, const std::string& Mensagem) {
  std::shared_ptr<const TItemStomp> item;
  try {
    if (Terminated()) return;
    item = std::make_shared<const TItemStomp>(Receiver, Topico, TopicoResposta, Funcao, Mensagem);
  } catch (const std::exception& e) {
    logger_->LogErro(&e,
                     Format("Enviar (%s, %s, %s, %s, %s) - %s",
                            {Receiver, Topico, TopicoResposta, Funcao, Utf8ToWin1252(Mensagem),
                             "Criar item para repassar a lista"}),
                     true);
    throw;
  }
  Entregar(item);
}

bool TConexaoStomp::Entregar(const std::shared_ptr<const TItemStomp>& Item) {
  const TItemStomp& i = *Item;
  std::string passo = "Verificar Terminated";
  try {
    if (Terminated()) return false;
    int tentativa = 1;
    int posicao = -1;
    for (;;) {
      try {
        passo = "Acessar Lista";
        acessoLista_.Enter();
        try {
          passo = "Adicionar ItemStomp a Lista";
          if (!listaFechada_) {
            lista_.push_back(Item);
            posicao = static_cast<int>(lista_.size()) - 1;
            AtualizarQuantidade();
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
    if (posicao < 0) return false;  // the queue was handed over meanwhile
    AvisarEscritor();
    passo = "Verificar Tamanho Lista";
    if (!logger_->Descarta(stDebug))
      logger_->LogFmt("Adicionar item a lista[%d] [%s - %s] %s",
                      {posicao, i.Topico, i.Funcao, Utf8ToWin1252(i.Mensagem)}, true, stDebug);
    return true;
  } catch (const std::exception& e) {
    logger_->LogErro(
        &e,
        Format("Enviar (%s, %s, %s, %s, %s) - %s",
               {i.Receiver, i.Topico, i.TopicoResposta, i.Funcao, Utf8ToWin1252(i.Mensagem), passo}),
        true);
    throw;
  }
}

bool TConexaoStomp::Conectado() {
  std::shared_ptr<IClienteStomp> cliente = Cliente();
  return cliente && cliente->Connected();
}

TListaItensStomp TConexaoStomp::RetirarPendentes() {
  // The writer, which takes the send lock again as soon as it lets it go,
  // leaves it to the handover meanwhile.
  retiradasPedidas_.fetch_add(1);
  std::unique_lock envio(envioMutex_);
  {
    std::lock_guard lock(sinalMutex_);
    retiradasPedidas_.fetch_sub(1);
  }
  sinal_.notify_all();
  acessoLista_.Enter();
  TListaItensStomp itens;
  for (TEnviado& enviado : janela_) itens.push_back(std::move(enviado.Item));
  janela_.clear();
  bytesJanela_ = 0;
  itens.insert(itens.end(), lista_.begin(), lista_.end());
  lista_.clear();
  listaFechada_ = true;
  AtualizarQuantidade();
  acessoLista_.Leave();
  return itens;
}

bool TConexaoStomp::Antepor(const TListaItensStomp& Itens) {
  if (Itens.empty()) return true;
  acessoLista_.Enter();
  const bool aberta = !listaFechada_;
  if (aberta) {
    lista_.insert(lista_.begin(), Itens.begin(), Itens.end());
    AtualizarQuantidade();
  }
  acessoLista_.Leave();
  if (aberta) AvisarEscritor();
  return aberta;
}

void TConexaoStomp::AvisarEscritor() {
  // The first message queued during the writer's receipt wait ends it.
  if (despertar_ >= 0 && aguardandoRecibos_.load() && aguardandoRecibos_.exchange(false)) {
    const uint64_t um = 1;
    [[maybe_unused]] const ssize_t escrito = write(despertar_, &um, sizeof um);
  }
  if (!dormindo_.load()) return;
  { std::lock_guard lock(sinalMutex_); }  // the writer is inside its wait, or sees the count
  sinal_.notify_one();
}

void TConexaoStomp::CederRetirada() {
  if (retiradasPedidas_.load() == 0) return;
  std::unique_lock lock(sinalMutex_);
  // The writer holds no lock here; the bound is a guard.
  sinal_.wait_for(lock, std::chrono::milliseconds(kPausaCicloMs), [this] { return retiradasPedidas_.load() == 0; });
}

void TConexaoStomp::PausarCiclo() {
  if (!ambiente_.PausaReal || quantidade_.load() > 0) {
    ambiente_.Dormir(kPausaCicloMs);
    return;
  }
  std::unique_lock lock(sinalMutex_);
  dormindo_.store(true);
  sinal_.wait_for(lock, std::chrono::milliseconds(kPausaCicloMs),
                  [this] { return quantidade_.load() > 0 || Terminated(); });
  dormindo_.store(false);
}

void TConexaoStomp::Interromper() {
  if (!Terminated()) ForcarTermino();
  std::shared_ptr<IClienteStomp> cliente, consulta;
  {
    std::lock_guard lock(clienteMutex_);
    cliente = cliente_;
    consulta = consulta_;
  }
  if (cliente) cliente->Abort();
  if (consulta) consulta->Abort();
}

void TConexaoStomp::TrocarConsulta(std::shared_ptr<IClienteStomp> nova) {
  std::shared_ptr<IClienteStomp> antiga;
  {
    std::lock_guard lock(clienteMutex_);
    antiga = std::move(consulta_);
    consulta_ = std::move(nova);
  }
  if (antiga) antiga->Disconnect();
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
  if (antigo) {
    // What the old connection answered before it went counts.
    RecolherRecibos(*antigo);
    antigo->Disconnect();
  }
  DevolverJanela();
}

void TConexaoStomp::DevolverJanela() {
  acessoLista_.Enter();
  for (auto it = janela_.rbegin(); it != janela_.rend(); ++it) lista_.push_front(std::move(it->Item));
  janela_.clear();
  bytesJanela_ = 0;
  AtualizarQuantidade();
  acessoLista_.Leave();
}

const std::string& TConexaoStomp::Remetente(const TItemStomp& Item) const {
  return Item.quadro_ ? Item.quadro_->Cabecalhos.front().value : nome_;
}

// The checks of VerificarLimitesBroker and of the frame's encoding, without
// building the frame; the time header has a fixed size.
bool TConexaoStomp::Gravavel(const TItemStomp& Item) const {
  if (Item.Mensagem.size() > kStompMaxBodyBytes || Item.Mensagem.find('\0') != std::string::npos) return false;
  return CabecalhoCabe("destination", DestinoStomp(Item.Topico)) && CabecalhoCabe("Sender", Remetente(Item)) &&
         CabecalhoCabe("Funcao", Item.Funcao) && CabecalhoCabe("Receiver", Item.Receiver) &&
         CabecalhoCabe("TopicoResposta", Item.TopicoResposta);
}

bool TConexaoStomp::JanelaCheia(const std::shared_ptr<const TItemStomp>& proximo) {
  if (janela_.empty()) return false;
  if (static_cast<int>(janela_.size()) >= janelaItens_) return true;
  return proximo && bytesJanela_ + proximo->Tamanho() > janelaBytes_;
}

TConexaoStomp::TResultadoEnvio TConexaoStomp::EnviarLote(IClienteStomp& Cliente,
                                                          const std::shared_ptr<const TItemStomp>& Item,
                                                          std::vector<std::shared_ptr<const TItemStomp>>& Enviados) {
  Enviados.clear();
  CederRetirada();
  std::lock_guard envio(envioMutex_);
  std::vector<std::shared_ptr<const TItemStomp>> lote;
  acessoLista_.Enter();
  if (listaFechada_) {
    acessoLista_.Leave();
    return TResultadoEnvio::Retirado;  // the successor has it
  }
  if (lista_.empty() || lista_.front() != Item) {
    acessoLista_.Leave();
    return TResultadoEnvio::Mudou;
  }
  if (PrecisaConsulta(*Item)) {
    acessoLista_.Leave();
    return TResultadoEnvio::Consultar;
  }
  try {
    VerificarLimitesBroker(*Item, Remetente(*Item));
  } catch (...) {
    // This frame can never be written: keeping it would block everything
    // queued behind it.
    lista_.pop_front();
    AtualizarQuantidade();
    acessoLista_.Leave();
    throw;
  }
  // A batch written before goes again as it was written: the items of its
  // transaction. A frame the client might refuse goes in a write of its own,
  // so that the refusal drops it alone.
  const uint64_t transacao = Item->quadro_ ? Item->quadro_->Transacao : 0;
  const bool sozinho = sozinhos_ > 0 || !Gravavel(*Item);
  if (sozinhos_ > 0) --sozinhos_;
  // The receipt its COMMIT asks confirms every frame of the batch.
  const uint64_t recibo = proximoRecibo_++;
  const uint64_t escritoEm = ambiente_.Ticks();
  int64_t bytesLote = 0;
  for (;;) {
    std::shared_ptr<const TItemStomp> atual = std::move(lista_.front());
    lista_.pop_front();
    janela_.push_back({atual, recibo, escritoEm});
    bytesJanela_ += atual->Tamanho();
    bytesLote += atual->Tamanho();
    lote.push_back(std::move(atual));
    const std::shared_ptr<const TItemStomp> seguinte = lista_.empty() ? nullptr : lista_.front();
    if (sozinho || !seguinte || static_cast<int>(lote.size()) >= kFramesPorEscritaStomp ||
        bytesLote + seguinte->Tamanho() > kBytesPorEscritaStomp)
      break;
    const bool mesmoLote = transacao != 0 ? seguinte->quadro_ && seguinte->quadro_->Transacao == transacao
                                          : !seguinte->quadro_ && !JanelaCheia(seguinte) && Gravavel(*seguinte);
    if (!mesmoLote) break;
  }
  AtualizarQuantidade();
  acessoLista_.Leave();

  // The frames of the items written for the first time, made once; those
  // of a refused batch keep theirs and take the new transaction.
  const uint64_t numero = transacao != 0 ? transacao : proximaTransacao.fetch_add(1);
  std::optional<TDateTime> agora;
  for (const std::shared_ptr<const TItemStomp>& i : lote) {
    if (i->quadro_) {
      if (i->quadro_->Transacao == 0) i->quadro_->Transacao = numero;
    } else {
      if (!agora) agora = ambiente_.Agora();
      i->quadro_ = TQuadroStomp{DestinoStomp(i->Topico), MontarCabecalhosStomp(*i, nome_, *agora), numero, {}};
    }
    // From here the broker may take the batch on this connection.
    i->quadro_->Ligacao = ligacao_;
  }
  std::vector<StompOutgoing> quadros;
  quadros.reserve(lote.size() + 1);
  for (const std::shared_ptr<const TItemStomp>& i : lote)
    quadros.push_back({&i->quadro_->Destino, &i->quadro_->Cabecalhos, &i->Mensagem});
  // The batch's confirmation, to the queue of the name it was first written
  // under: the same frame each time the batch goes.
  const std::string nomeTransacao = TextoTransacao(numero);
  const std::string filaConfirmacao = FilaConfirmacoesStomp(Remetente(*lote.front()));
  const StompHeaders cabecalhosConfirmacao = {{kCabecalhoTransacao, nomeTransacao}};
  const std::string semCorpo;
  quadros.push_back({&filaConfirmacao, &cabecalhosConfirmacao, &semCorpo});
  try {
    Cliente.SendTransaction(nomeTransacao, quadros, std::to_string(recibo), confirmarAte_);
    confirmarAte_.clear();
  } catch (const EStompFrameError&) {
    // Refused before anything was written: out of the window again.
    acessoLista_.Enter();
    const bool nosFim = !janela_.empty() && janela_.back().Recibo == recibo;
    if (nosFim) {
      for (size_t k = 0; k < lote.size(); ++k) {
        bytesJanela_ -= janela_.back().Item->Tamanho();
        janela_.pop_back();
      }
      // Several go back ahead of the queue, to go one by one, each in a
      // transaction of its own: only the one refused is dropped.
      if (lote.size() > 1) {
        for (const std::shared_ptr<const TItemStomp>& i : lote) i->quadro_->Transacao = 0;
        lista_.insert(lista_.begin(), lote.begin(), lote.end());
      }
    }
    AtualizarQuantidade();
    acessoLista_.Leave();
    if (lote.size() > 1 && nosFim) {
      sozinhos_ = static_cast<int>(lote.size());
      return TResultadoEnvio::Mudou;
    }
    throw;
  }
  // Any other failure leaves the frames in the window: the broker may have
  // taken their COMMIT, and they go again, as they are, on the next connection.
  Enviados = std::move(lote);
  return TResultadoEnvio::Enviado;
}

void TConexaoStomp::ConfirmarTransacao(uint64_t Transacao, TConfirmacao& Confirmacao) {
  // A batch's frames lie together, in the window or, after a cut, at the
  // head of the queue (the frames written before come first there).
  auto daTransacao = [Transacao](const std::shared_ptr<const TItemStomp>& i) {
    return i->quadro_ && i->quadro_->Transacao == Transacao;
  };
  auto it = std::find_if(janela_.begin(), janela_.end(), [&](const TEnviado& e) { return daTransacao(e.Item); });
  auto fim = it;
  for (; fim != janela_.end() && daTransacao(fim->Item); ++fim) {
    bytesJanela_ -= fim->Item->Tamanho();
    Confirmacao.Itens.push_back(std::move(fim->Item));
    ++Confirmacao.Quantidade;
  }
  janela_.erase(it, fim);
  auto na = lista_.begin();
  while (na != lista_.end() && (*na)->quadro_ && !daTransacao(*na)) ++na;
  auto ate = na;
  for (; ate != lista_.end() && daTransacao(*ate); ++ate) {
    Confirmacao.Itens.push_back(std::move(*ate));
    ++Confirmacao.Quantidade;
  }
  lista_.erase(na, ate);
}

uint64_t TConexaoStomp::Confirmar(const std::vector<StompReceipt>& Recibos, const std::vector<StompFrame>& Marcas,
                                  bool DaLigacaoAtual, TConfirmacao& Confirmacao) {
  acessoLista_.Enter();
  TListaItensStomp deNovo;
  for (const StompReceipt& r : Recibos) {
    std::optional<uint64_t> numero = NumeroRecibo(r.id);
    if (!numero) continue;  // not one of ours
    // The broker answers in order: this one confirms every earlier batch too.
    TListaItensStomp recusado;
    while (!janela_.empty() && janela_.front().Recibo <= *numero) {
      if (r.refused && janela_.front().Recibo == *numero) recusado.push_back(janela_.front().Item);
      bytesJanela_ -= janela_.front().Item->Tamanho();
      Confirmacao.Itens.push_back(std::move(janela_.front().Item));
      janela_.pop_front();
      ++Confirmacao.Quantidade;
    }
    // The broker refused the batch: a frame that went alone is dropped with
    // its line; those of a batch of several go again, ahead of the queue,
    // one transaction each, so that only the one refused is dropped.
    if (recusado.size() == 1) {
      Confirmacao.Recusados.push_back(std::move(recusado.front()));
      Confirmacao.Motivos.push_back(r.message);
    } else {
      Confirmacao.Quantidade -= static_cast<int>(recusado.size());
      for (const std::shared_ptr<const TItemStomp>& i : recusado) i->quadro_->Transacao = 0;
      deNovo.insert(deNovo.end(), recusado.begin(), recusado.end());
    }
  }
  // A confirmation in the queue: the broker committed its batch.
  for (const StompFrame& marca : Marcas) {
    if (DaLigacaoAtual) confirmarAte_ = marca.Header("message-id");
    if (std::optional<uint64_t> transacao = NumeroTransacao(marca.Header(kCabecalhoTransacao)))
      ConfirmarTransacao(*transacao, Confirmacao);
  }
  if (!deNovo.empty()) {
    lista_.insert(lista_.begin(), deNovo.begin(), deNovo.end());
    sozinhos_ = static_cast<int>(deNovo.size());
  }
  uint64_t atrasado = 0;
  if (!janela_.empty() && ambiente_.Ticks() - janela_.front().EscritoEm > tempoReciboMs_)
    atrasado = janela_.front().Recibo;
  AtualizarQuantidade();
  acessoLista_.Leave();
  return atrasado;
}

void TConexaoStomp::RegistrarRecusas(const TConfirmacao& Confirmacao) {
  for (size_t k = 0; k < Confirmacao.Recusados.size(); ++k) {
    const TItemStomp& i = *Confirmacao.Recusados[k];
    EStompError erro(Confirmacao.Motivos[k]);
    logger_->LogErro(&erro,
                     Format("Mensagem recusada pelo ActiveMQ (%s, %s, %s, %s, %s)",
                            {i.Receiver, i.Topico, i.TopicoResposta, i.Funcao, Utf8ToWin1252(i.Mensagem)}),
                     true);
  }
}

int TConexaoStomp::RecolherRecibos(IClienteStomp& Antigo) {
  TConfirmacao confirmacao;
  {
    CederRetirada();
    std::lock_guard envio(envioMutex_);
    if (listaFechada_) return 0;
    try {
      for (;;) {
        std::vector<StompFrame> marcas;
        const std::vector<StompReceipt> recibos = Antigo.ReceiveReceipts(0, -1, &marcas);
        if (recibos.empty() && marcas.empty()) break;
        Confirmar(recibos, marcas, false, confirmacao);
      }
    } catch (const std::exception&) {
      // The connection's end, read after what came before it.
    }
  }
  RegistrarRecusas(confirmacao);
  return confirmacao.Quantidade;
}

int TConexaoStomp::LerRecibos(int EsperaMs, bool AteNovaMensagem) {
  std::shared_ptr<IClienteStomp> cliente = Cliente();
  if (!cliente || !cliente->Connected()) {
    // Their connection is gone: what it answered before it went counts, the
    // rest goes again on the next one.
    const int confirmados = cliente ? RecolherRecibos(*cliente) : 0;
    DevolverJanela();
    return confirmados;
  }
  // The confirmed items are let go outside the queue lock, which every
  // sender takes.
  TConfirmacao confirmacao;
  uint64_t atrasado = 0;
  {
    CederRetirada();
    std::lock_guard envio(envioMutex_);
    if (listaFechada_) return 0;
    std::vector<StompReceipt> recibos;
    std::vector<StompFrame> marcas;
    if (AteNovaMensagem && despertar_ >= 0) {
      aguardandoRecibos_.store(true);
      // A message queued before the flag was seen is seen here.
      if (naFila_.load() == 0) recibos = cliente->ReceiveReceipts(EsperaMs, despertar_, &marcas);
      aguardandoRecibos_.store(false);
      uint64_t avisos;
      [[maybe_unused]] const ssize_t lido = read(despertar_, &avisos, sizeof avisos);
    } else {
      recibos = cliente->ReceiveReceipts(EsperaMs, -1, &marcas);
    }
    atrasado = Confirmar(recibos, marcas, true, confirmacao);
  }
  RegistrarRecusas(confirmacao);
  if (atrasado != 0) {
    // A connection that confirms nothing is as good as broken.
    TrocarCliente(nullptr);
    throw EStompError(Format(Texto("Recibo [%d] não recebido do ActiveMQ em %d ms"_ansi),
                             {static_cast<int64_t>(atrasado), static_cast<int64_t>(tempoReciboMs_)}));
  }
  return confirmacao.Quantidade;
}

void TConexaoStomp::CriarServico() {
  if (Conectado()) return;
  logger_->LogFmt(Texto("Tentar conexão com ActiveMQ [%s:%d]"_ansi), {host_, porta_}, true, stWarning);
  // The connection takes the confirmations of the batches it writes.
  const std::string fila = FilaConfirmacoesStomp(nome_);
  std::shared_ptr<IClienteStomp> novo = Conectar([&](IClienteStomp& cliente) { cliente.SubscribeClientAck(fila); });
  auto ligacao = std::make_shared<const TLigacaoStomp>(TLigacaoStomp{proximaLigacao.fetch_add(1), novo->Session()});
  TrocarCliente(std::move(novo));
  ligacao_ = std::move(ligacao);
  confirmarAte_.clear();
}

bool TConexaoStomp::PrecisaConsulta(const TItemStomp& Item) const {
  return Item.quadro_ && Item.quadro_->Transacao != 0 && Item.quadro_->Ligacao != ligacao_;
}

int TConexaoStomp::ConsultarConfirmacoes() {
  // What is to be asked for: the transactions at the head of the queue that
  // went on another connection, the connections they went on, and the
  // queues of their confirmations.
  std::set<uint64_t> transacoes;
  std::vector<std::string> sessoes, filas;
  int itens = 0;
  {
    CederRetirada();
    std::lock_guard envio(envioMutex_);
    acessoLista_.Enter();
    for (auto it = lista_.begin(); !listaFechada_ && it != lista_.end(); ++it) {
      const std::shared_ptr<const TItemStomp>& i = *it;
      if (!i->quadro_) break;  // only the frames written before come first
      if (!PrecisaConsulta(*i)) continue;
      ++itens;
      transacoes.insert(i->quadro_->Transacao);
      const std::string& sessao = i->quadro_->Ligacao ? i->quadro_->Ligacao->Sessao : std::string();
      if (!sessao.empty() && std::find(sessoes.begin(), sessoes.end(), sessao) == sessoes.end())
        sessoes.push_back(sessao);
      const std::string fila = FilaConfirmacoesStomp(Remetente(*i));
      if (std::find(filas.begin(), filas.end(), fila) == filas.end()) filas.push_back(fila);
    }
    acessoLista_.Leave();
  }
  if (transacoes.empty()) return 0;

  std::vector<uint64_t> vistas;
  bool consultou = false;
  try {
    vistas = NavegarConfirmacoes(sessoes, filas);
    consultou = true;
  } catch (const std::exception& e) {
    if (Terminated()) return 0;  // stopping: what is held is handed over as it is
    logger_->LogErro(&e,
                     Format(Texto("ConsultarConfirmacoes[%s:%d] - [%d] mensagens não confirmadas vão de novo"_ansi),
                            {host_, porta_, itens}),
                     true);
  }
  std::sort(vistas.begin(), vistas.end());

  TConfirmacao confirmacao;
  {
    CederRetirada();
    std::lock_guard envio(envioMutex_);
    acessoLista_.Enter();
    if (!listaFechada_) {
      for (auto it = lista_.begin(); it != lista_.end() && (*it)->quadro_;) {
        std::optional<TQuadroStomp>& quadro = (*it)->quadro_;
        if (transacoes.count(quadro->Transacao) == 0) {
          ++it;
        } else if (std::binary_search(vistas.begin(), vistas.end(), quadro->Transacao)) {
          confirmacao.Itens.push_back(std::move(*it));
          ++confirmacao.Quantidade;
          it = lista_.erase(it);
        } else {
          // Not committed, or not known to be: it goes again on this connection.
          quadro->Ligacao = ligacao_;
          ++it;
        }
      }
      AtualizarQuantidade();
    }
    acessoLista_.Leave();
  }
  if (consultou)
    logger_->LogFmt(Texto("Confirmações consultadas no ActiveMQ [%s:%d]: [%d] de [%d] mensagens já entregues"_ansi),
                    {host_, porta_, confirmacao.Quantidade, itens}, true, stWarning);
  return confirmacao.Quantidade;
}

std::vector<uint64_t> TConexaoStomp::NavegarConfirmacoes(const std::vector<std::string>& Sessoes,
                                                         const std::vector<std::string>& Filas) {
  // The look's connection is let go however it ends.
  struct Fim {
    TConexaoStomp& escritor;
    ~Fim() { escritor.TrocarConsulta(nullptr); }
  } fim{*this};
  const uint64_t limite = ambiente_.Ticks() + kEsperaLigacaoAnteriorStompMs;
  std::shared_ptr<IClienteStomp> consulta;
  // Each connection the batches went on must be gone from the broker, so
  // that whatever it had brought in has been taken: its identifier is
  // refused until then.
  std::vector<std::string> anteriores = Sessoes;
  if (anteriores.empty()) anteriores.push_back({});
  for (size_t k = 0; k < anteriores.size(); ++k) {
    std::string sessao = anteriores[k];
    uint32_t pausa = 5;
    for (;;) {
      if (Terminated()) throw EStompError("The writer is stopping");
      consulta = ambiente_.CriarCliente();
      TrocarConsulta(consulta);
      if (consulta->ConnectVersion11(host_, porta_, credenciais_.Login, credenciais_.Passcode, sessao)) break;
      if (sessao.empty()) throw EStompError("The broker at " + host_ + ":" + std::to_string(porta_) +
                                            " refused the connection to look at the confirmations");
      if (ambiente_.Ticks() >= limite) {
        // Still there: a connection the broker keeps, which brings nothing
        // more in.
        sessao.clear();
      } else {
        ambiente_.Dormir(pausa);
        pausa = std::min<uint32_t>(pausa * 2, 200);
      }
    }
    if (k + 1 < anteriores.size()) consulta->Disconnect();
  }
  std::vector<uint64_t> vistas;
  for (const std::string& fila : Filas)
    for (const StompFrame& marca : consulta->Browse(fila, kEsperaConsultaStompMs))
      if (std::optional<uint64_t> transacao = NumeroTransacao(marca.Header(kCabecalhoTransacao)))
        vistas.push_back(*transacao);
  return vistas;
}

void TConexaoStomp::DescartarCliente() noexcept {
  try {
    TrocarCliente(nullptr);
  } catch (...) {
    // The queue lock was not had: the window stays where it is.
  }
}

namespace {

// The writer's current step, for its error line. The step that writes a
// frame names the frame with its whole body: that text is made only when
// something reads it (the line of the frame sent, when its level writes it,
// or an error on the way), not for every frame.
class TPassoEscritor {
 public:
  TPassoEscritor& operator=(std::string Texto_) {
    texto_ = std::move(Texto_);
    item_.reset();
    return *this;
  }
  void EnviarMensagem(int Contagem, std::shared_ptr<const TItemStomp> Item) {
    contagem_ = Contagem;
    item_ = std::move(Item);
  }
  std::string Texto() const {
    if (!item_) return texto_;
    return Format(Texto_("Msg (1ª de %d) para [%s].%s Destinatário [%s] - %s"_ansi),
                  {contagem_, DestinoStomp(item_->Topico), item_->Funcao, item_->Receiver,
                   Utf8ToWin1252(item_->Mensagem)});
  }

 private:
  static std::string Texto_(std::string_view ansi) { return std::string(ansi); }
  std::string texto_;
  int contagem_ = 0;
  std::shared_ptr<const TItemStomp> item_;
};

}  // namespace

void TConexaoStomp::Execute() {
  TPassoEscritor passo;
  int falhas = 0;
  int desdeRecibos = 0;  // frames written since receipts were last looked for
  std::vector<std::shared_ptr<const TItemStomp>> enviados;  // the frames of the last write
  try {
    while (!Terminated()) {
      try {
        PausarCiclo();
        passo = "Aplicar Atualizacao";
        AplicarAtualizacao();
        passo = "Verificar Lista";
        // The queue lock is only taken when there is something to do.
        while (!Terminated() && quantidade_.load() > 0) {
          std::shared_ptr<const TItemStomp> item;
          int contagem = 0;
          bool janelaVazia = true;
          bool cheia = false;
          passo = "Enviar Msg: Lista.Count";
          acessoLista_.Enter();
          contagem = static_cast<int>(lista_.size());
          if (!lista_.empty()) item = lista_.front();
          janelaVazia = janela_.empty();
          cheia = JanelaCheia(item);
          acessoLista_.Leave();
          if (!item && janelaVazia) break;
          // (The step that copied the first message cannot fail: it names
          // no error line and is not written out.)

          // Receipts are looked for when the writer must wait for them, and
          // after every few frames written: one look takes all that came.
          if (!janelaVazia && (!item || cheia || desdeRecibos >= kFramesPorLeituraRecibosStomp)) {
            passo = "Ler Recibos";
            desdeRecibos = 0;
            // Resetar Tentativas: a frame counts as sent once confirmed.
            // With nothing queued, a message queued meanwhile ends the wait.
            if (LerRecibos(!item || cheia ? kEsperaReciboMs : 0, !item) > 0) falhas = 1;
            if (!item || cheia) continue;
          }

          passo = "Criar Servico";
          // One look at the socket per write: a connection found broken
          // here is made anew and looked at again.
          bool conectado = Conectado();
          if (!conectado) {
            CriarServico();
            conectado = Conectado();
          }
          passo = "Conectar Stomp";
          if (!conectado)
            throw EInvalidOperation(Format(Texto("[%s] Não foi possível conectar no ActiveMQ [%s] caminho: %s:%d%s [Resposta: %s]"_ansi),
                                           {"TConexaoStomp", nome_, host_, porta_, item->Topico, item->TopicoResposta}));
          // The headers of a frame are made as it is first written (EnviarLote).
          passo.EnviarMensagem(contagem, item);
          std::shared_ptr<IClienteStomp> cliente = Cliente();
          if (!cliente) throw EInvalidOperation("TConexaoStomp: no broker client");
          const TResultadoEnvio resultado = EnviarLote(*cliente, item, enviados);
          if (resultado == TResultadoEnvio::Retirado) break;
          if (resultado == TResultadoEnvio::Mudou) continue;  // frames came back ahead of it
          if (resultado == TResultadoEnvio::Consultar) {
            passo = "Consultar Confirmacoes";
            if (ConsultarConfirmacoes() > 0) falhas = 1;
            continue;
          }
          desdeRecibos += static_cast<int>(enviados.size());
          // The line of each frame written, as the queue stood before it.
          if (!logger_->Descarta(stWarning)) {
            for (size_t k = 0; k < enviados.size(); ++k) {
              passo.EnviarMensagem(contagem - static_cast<int>(k), enviados[k]);
              logger_->Log(passo.Texto(), true, {}, stWarning);
            }
          }
          enviados.clear();
          passo = Texto("Limpar Variáveis"_ansi);
        }
      } catch (const std::exception& e) {
        RegistrarFalha(e, Format("TConexaoStomp.Execute.%s na tentativa: %d", {passo.Texto(), falhas}), falhas);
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
