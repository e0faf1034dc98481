/*
 * Runs the measured rounds and plays the parties around the server. In Corrida, publisher threads
 * take a slot and send a numbered request, while one reader thread matches the reports to their
 * numbers and frees the slot once a message is complete. Sondar comes first, to learn that the
 * road works, then Medir, once, since it ends the reader. Eco answers requests with reports of its
 * own, Banco answers the list requests, and Tunel records what the server sends so that callers
 * can wait for it.
 */
#include "DeviceRoadPeers.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "messaging/uConexaoStomp.h"

namespace norvex::bench {

// ---------------------------------------------------------------------------
// A measured round.

Corrida::Corrida(const BrokerAddress& broker, const Alvo& alvo, uint32_t mensagens, uint32_t dispositivos,
                 int janela)
    : broker_(broker), alvo_(alvo), mensagens_(mensagens), dispositivos_(dispositivos), vagas_(janela),
      envio_(mensagens), chegada_(mensagens, 0), visto_(mensagens, 0) {
  // Subscribed before the constructor returns, and so before Sondar or Medir can send anything
  // whose report would be missed.
  sink_.Login(broker, kTcpBench);
  sink_.Subscribe(alvo.assinatura);
  leitor_ = std::thread([this] { Receber(); });
}

Corrida::~Corrida() {
  parar_ = true;
  // parar_ is for the publishers and recebendo_ for the reader. Medir may have joined the reader
  // already, hence the joinable test.
  recebendo_ = false;
  if (leitor_.joinable()) leitor_.join();
}

bool Corrida::Sondar(int maximoMs) {
  RawStompClient c;
  c.Login(broker_, kTcpBench);
  const auto limite = Clock::now() + std::chrono::milliseconds(maximoMs);
  uint32_t n = 0;
  while (Clock::now() < limite && !gInterrompido) {
    // 99000000 is a multiple of 3, so 3 * n + 2 more makes each probe a firmware message:
    // 99000002, 99000005 and so on. These still fit the version's eight digits.
    c.Write(Pedido(alvo_.destino, alvo_.receiver, 99000000 + 3 * n + 2, kSerieSonda, *alvo_.edicao));
    ++n;
    const auto ate = Clock::now() + std::chrono::milliseconds(200);
    while (Clock::now() < ate && sondas_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (sondas_ > 0) break;
  }
  if (sondas_ == 0) return false;
  // Quiet for 300 ms: no probe still on its way.
  for (int i = 0; i < 100; ++i) {
    // quadros_ counts the probes' reports too, and a firmware probe can bring two. After 100
    // tries, about 30 s, the method goes on even if reports still come.
    const uint64_t antes = quadros_;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (quadros_ == antes) break;
  }
  return true;
}

Resultado Corrida::Medir(int remetentes, int semProgressoMs, MedidorCarga carga) {
  // The reader looks into crc_ without a lock, so the table must be full before medindo_ lets it
  // call Contar.
  PrepararCrc();
  medindo_ = true;
  // carga is this method's own copy: the caller's meter stays as it was, and the figures come back
  // in the result.
  carga.Comecar();
  const int64_t inicio = AgoraNs();
  std::atomic<uint32_t> proximo{0};
  std::vector<std::thread> threads;
  std::atomic<bool> falhou{false};
  for (int r = 0; r < remetentes; ++r) {
    threads.emplace_back([&] {
      try {
        RawStompClient c;
        c.Login(broker_, kTcpBench);
        for (;;) {
          // A slot is a message sent and not yet fully reported, so at most janela are on their
          // way at once. The wait is timed so that a publisher without a slot still notices the
          // end of the round.
          while (!vagas_.try_acquire_for(std::chrono::milliseconds(100)))
            if (parar_ || gInterrompido) return;
          // Gives each number to one publisher. The counter runs past mensagens_ as each publisher
          // finds the end, and the slot taken for nothing goes back for the others.
          const uint32_t seq = proximo.fetch_add(1);
          if (seq >= mensagens_) {
            vagas_.release();
            return;
          }
          const std::string quadro =
              Pedido(alvo_.destino, alvo_.receiver, seq, Dispositivo(seq % dispositivos_), *alvo_.edicao);
          // Stored before the write, since the report may arrive before Write returns. Latency
          // thus includes the write but not the building of the frame.
          envio_[seq].store(AgoraNs(), std::memory_order_release);
          c.Write(quadro);
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "publisher: %s\n", e.what());
        // An exception leaving a thread would end the program. The flag lets the loop below stop
        // at once instead of waiting out the quiet time.
        falhou = true;
      }
    });
  }
  // Wait for every report, as long as reports keep coming.
  uint32_t ultimo = 0;
  // The limit is on the time without a newly completed message, not on the whole round: each one
  // restarts it.
  auto progresso = Clock::now();
  while (completos_ < mensagens_ && !gInterrompido && !falhou) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const uint32_t agora = completos_;
    if (agora != ultimo) {
      ultimo = agora;
      progresso = Clock::now();
    } else if (Clock::now() - progresso > std::chrono::milliseconds(semProgressoMs)) {
      break;
    }
  }
  carga.Terminar();
  // The moment of the last completed message, so the rate does not include the quiet time waited
  // after it.
  const int64_t fim = ultimoNs_;
  parar_ = true;
  vagas_.release(mensagens_ + 1);
  for (auto& t : threads) t.join();
  // A duplicate comes soon after its first report: watch a little longer.
  if (completos_ == mensagens_) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  recebendo_ = false;
  // With the reader joined, its marks, times and counts can be read below without a lock.
  if (leitor_.joinable()) leitor_.join();

  Resultado r;
  r.carga = carga.Resultado();
  std::vector<int64_t> latencias;
  latencias.reserve(mensagens_);
  for (uint32_t s = 0; s < mensagens_; ++s) {
    // A message that got just some of its reports counts as missing too and gives no latency.
    // perdidos keeps the first 20 numbers.
    if (visto_[s] != Esperado(s)) {
      ++r.faltando;
      if (r.perdidos.size() < 20) r.perdidos.push_back(s);
    } else {
      latencias.push_back(chegada_[s] - envio_[s].load(std::memory_order_acquire));
    }
  }
  r.duplicados = duplicados_;
  r.estranhos = estranhos_;
  if (!latencias.empty()) {
    std::sort(latencias.begin(), latencias.end());
    // Picks by position in the sorted list: of 10 latencies, 0.50 takes index 5, the sixth
    // smallest. The minimum keeps the index inside the list, and the division turns nanoseconds
    // into microseconds.
    auto q = [&](double f) { return latencias[std::min(latencias.size() - 1, size_t(f * latencias.size()))] / 1e3; };
    r.p50Us = q(0.50);
    r.p99Us = q(0.99);
    r.maxUs = latencias.back() / 1e3;
    r.taxa = latencias.size() / ((fim - inicio) / 1e9);
  }
  return r;
}

// The checksum reports carry only the device and 16 bits of the number:
// each is matched to the next firmware message of that pair.
void Corrida::PrepararCrc() {
  // Going up through the numbers leaves each list in sending order. With 64 devices, messages 2
  // and 196610 share device 2 and checksum 2, and the first report goes to message 2.
  for (uint32_t s = 0; s < mensagens_; ++s)
    if (TipoDe(s) == Tipo::Firmware) crc_[Chave(s % dispositivos_, CrcDe(s))].push_back(s);
}

void Corrida::Marcar(uint32_t seq, uint8_t bit, int64_t agora) {
  // bit is 1 for the report that carries the number and 2 for the checksum, so a second report of
  // the same kind is a duplicate, while the other kind is not.
  if ((visto_[seq] & bit) != 0) {
    ++duplicados_;
    return;
  }
  visto_[seq] |= bit;
  if (visto_[seq] == Esperado(seq)) {
    // The time is stored before completos_ rises, because Medir reads ultimoNs_ once the count is
    // full.
    chegada_[seq] = agora;
    ultimoNs_ = agora;
    ++completos_;
    // The slot is freed once for each message, at its last report. A lost report keeps its slot
    // taken, and if all are lost this way the publishers stall until the quiet limit ends the
    // round.
    vagas_.release();
  }
}

void Corrida::Receber() {
  try {
    while (recebendo_ && !gInterrompido) {
      std::optional<RawFrameView> q = sink_.NextFrame(50);
      if (!q || q->command != "MESSAGE") continue;
      if (q->Header("Sender") != alvo_.sender) continue;
      const Relatorio tipo = RelatorioDe(q->Header("Funcao").value_or(""));
      if (tipo == Relatorio::Nenhum) {
        // Runs on the reader thread and may answer over the same connection, as the function Banco
        // returns does. While it runs, no report is read.
        if (alvo_.outros) alvo_.outros(*q, sink_);
        continue;
      }
      ++quadros_;
      // Taken before the body is searched, so that parsing does not add to the latency.
      const int64_t agora = AgoraNs();
      // Probes are told apart by their serial number and never reach Contar, even when one arrives
      // late.
      if (Texto(q->body, "NumeroSerie") == kSerieSonda) {
        ++sondas_;
        continue;
      }
      if (medindo_) Contar(tipo, q->body, agora);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sink: %s\n", e.what());
  }
}

void Corrida::Contar(Relatorio tipo, std::string_view corpo, int64_t agora) {
  std::optional<uint64_t> seq;
  switch (tipo) {
    case Relatorio::Alarme: seq = Numero(corpo, kCampoOdometroAlarme); break;
    case Relatorio::Estatistico: seq = Numero(corpo, kCampoOdometroEstatistico); break;
    case Relatorio::Versao: seq = Numero(corpo, "Versao"); break;
    case Relatorio::Crc: {
      const std::optional<uint64_t> dispositivo = Numero(corpo, "NumeroSerie");
      std::optional<uint64_t> crc = Numero(corpo, "CRC_Serial");
      if (!crc) crc = Numero(corpo, "CRC_APC");
      // Leaves seq empty, so the check after the switch counts the report as strange.
      if (!dispositivo || !crc) break;
      // The serial number is the device's index in eight digits, so "00000007" reads as 7 and
      // matches the index PrepararCrc used.
      auto it = crc_.find(Chave(*dispositivo, *crc));
      if (it == crc_.end() || it->second.empty()) {
        ++duplicados_;
        return;
      }
      const uint32_t s = it->second.front();
      // Used up, so that the next report of the same pair goes to the next message, or counts as a
      // duplicate when none is left.
      it->second.erase(it->second.begin());
      Marcar(s, 2, agora);
      return;
    }
    case Relatorio::Nenhum: break;
  }
  const Tipo esperado = tipo == Relatorio::Alarme        ? Tipo::Alarme
                        : tipo == Relatorio::Estatistico ? Tipo::Estatistico
                                                         : Tipo::Firmware;
  // The number must be in range and belong to a message sent as this kind: an alarm report with
  // number 5, a firmware turn, is strange. The range is tested on 64 bits before the cast, so a
  // large number cannot wrap to a valid index.
  if (!seq || *seq >= mensagens_ || TipoEnviado(static_cast<uint32_t>(*seq), alvo_.edicao->apc) != esperado) {
    ++estranhos_;
    return;
  }
  Marcar(static_cast<uint32_t>(*seq), 1, agora);
}

// ---------------------------------------------------------------------------
// The echo peer.

namespace {

// Report bodies of about the server's sizes (measured on its reports).
constexpr std::size_t kTamanhoAlarme = 454;
constexpr std::size_t kTamanhoEstatistico = 1734;
constexpr std::size_t kTamanhoVersao = 58;
constexpr std::size_t kTamanhoCrc = 63;

}  // namespace

Eco::Eco(const BrokerAddress& broker, const std::string& entrada, const std::string& saida) : saida_(saida) {
  entrada_.Login(broker, kTcpServidor);
  entrada_.Subscribe(entrada);
  envio_.Login(broker, kTcpServidor);
  // Started last, as it uses both connections.
  thread_ = std::thread([this] { Executar(); });
  ::pthread_getcpuclockid(thread_.native_handle(), &relogio_);
}

double Eco::CpuS() const {
  timespec t{};
  // The clock belongs to the echo's thread, which is joined in the destructor, so a meter must not
  // call this after the peer is gone.
  if (::clock_gettime(relogio_, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

Eco::~Eco() {
  parar_ = true;
  thread_.join();
}

void Eco::Enviar(const char* funcao, std::string corpo, std::size_t tamanho) {
  // corpo comes without its closing brace. The 14 are the 13 characters of the empty filler field
  // and that brace: a body of 54 bytes grown to 454 gets 386 filler characters.
  if (corpo.size() + 14 < tamanho) corpo += ",\"Recheio\":\"" + std::string(tamanho - corpo.size() - 14, 'x') + "\"";
  corpo += "}";
  const std::string quadro = "SEND\ndestination:" + saida_ + "\nSender:bench-echo\nFuncao:" + funcao +
                             "\nDataHoraEnvio:" + DataHoraEnvio() + "\n\n" + corpo + '\0';
  // A frame that would take the write past its bytes goes in the next one.
  if (!lote_.empty() && lote_.size() + quadro.size() > static_cast<std::size_t>(kBytesPorEscritaStomp)) Escrever();
  lote_ += quadro;
  // A batch also leaves at this number of frames. A single frame above the byte limit is still
  // sent, alone.
  if (++quadrosLote_ >= kFramesPorEscritaStomp) Escrever();
}

void Eco::Escrever() {
  if (lote_.empty()) return;
  envio_.Write(lote_);
  lote_.clear();
  quadrosLote_ = 0;
}

void Eco::Executar() {
  try {
    while (!parar_ && !gInterrompido) {
      // The requests already here are answered first; their reports leave
      // together once no other waits.
      std::optional<RawFrameView> q = entrada_.NextFrame(lote_.empty() ? 50 : 0);
      if (!q) Escrever();
      if (!q || q->command != "MESSAGE") continue;
      // The number comes from IDThread, where Pedido put it, so the echo does not decode the
      // packet.
      const std::optional<uint64_t> seq = Numero(q->body, "IDThread");
      const std::string serie(Texto(q->body, "NumeroSerieAVL"));
      if (!seq) continue;
      const uint32_t s = static_cast<uint32_t>(*seq);
      const std::string inicio = "{\"NumeroSerie\":\"" + serie + "\",";
      // Goes by TipoDe and wexlor's function names, statistics included, so its reports fit rounds
      // of that edition.
      switch (TipoDe(s)) {
        case Tipo::Alarme:
          Enviar("InserirBaixaAlarmes", inicio + "\"" + kCampoOdometroAlarme + "\":\"" + std::to_string(s) + "\"",
                 kTamanhoAlarme);
          break;
        case Tipo::Estatistico:
          Enviar("InformarDadosEstatisticos", inicio + "\"" + kCampoOdometroEstatistico + "\":" + std::to_string(s),
                 kTamanhoEstatistico);
          break;
        case Tipo::Firmware:
          // Written without leading zeros, which Numero reads as the same value. The checksum
          // report follows because a firmware message is reported twice.
          Enviar("SerialAtualizarVersaoFirmware", inicio + "\"Versao\":\"" + std::to_string(s) + "\"", kTamanhoVersao);
          Enviar("SerialVerificarCRCCG", inicio + "\"Tecnologia\":\"10\",\"CRC_Serial\":" + std::to_string(CrcDe(s)),
                 kTamanhoCrc);
          break;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "echo peer: %s\n", e.what());
  }
}

// ---------------------------------------------------------------------------
// The database peer.

Respostas Banco(const std::string& identificador, uint32_t dispositivos) {
  auto veiculo = [](const std::string& serie) {
    return R"({"NumeroSerie":")" + serie +
           R"(","UsarGMTOperacao":"True","FusoHorarioOficial":-3,"FusoHorarioVerao":-3})";
  };
  // The probes' device comes first, so that a server fed from this list knows it as well as the
  // devices of the case.
  std::string lista = R"({"Mensagem":{"ListaVeiculos":[)" + veiculo(kSerieSonda);
  for (uint32_t d = 0; d < dispositivos; ++d) lista += "," + veiculo(Dispositivo(d));
  lista += R"(],"ListaEmpresas":[]}})";
  // The list is built once and owned by the returned function, which can therefore outlive this
  // call. Answers go to the topic the request names in TopicoResposta, and other requests get
  // none.
  return [identificador, lista = std::move(lista)](const RawFrameView& q, RawStompClient& conexao) {
    const std::string resposta = "/topic/norvex." + std::string(q.Header("TopicoResposta").value_or(""));
    if (q.Header("Funcao") == "getListaHorarioGMT")
      conexao.Write(RespostaBanco(resposta, identificador, "getListaHorarioGMT", lista));
    else if (q.Header("Funcao") == "SolicitarListaIgnorados")
      conexao.Write(RespostaBanco(resposta, identificador, "ListaIgnorados", R"({"Mensagem":[]})"));
  };
}

// ---------------------------------------------------------------------------
// The tunnel peer.

Tunel::Tunel(const BrokerAddress& broker, const std::string& identificador, const Edicao& edicao)
    : identificador_(identificador), edicao_(edicao), banco_(Banco(identificador)) {
  // This connection is read by the peer's thread, which also sends the database answers over it.
  // Callers send over envio_, which has its own lock.
  escuta_.Login(broker, kTcpBench);
  for (const char* destino : {"/topic/norvex.TunelPelmora", "/topic/norvex.DBDispositivos", "/topic/norvex.DBClient"})
    escuta_.Subscribe(destino);
  envio_.Login(broker, kTcpBench);
  thread_ = std::thread([this] { Receber(); });
}

Tunel::~Tunel() {
  parar_ = true;
  thread_.join();
}

void Tunel::AoReceber(std::function<void(const Recebido&)> f) {
  // A call that already took the previous function may still be running when this returns.
  std::lock_guard<std::mutex> trava(mutex_);
  aoReceber_ = std::move(f);
}

void Tunel::Pedir(const std::string& funcao, const std::string& corpo, const std::string& sender) {
  Enviar("SEND\ndestination:" + std::string(edicao_.leitura) + "\nSender:" + sender + "\nFuncao:" + funcao +
         "\nReceiver:" + identificador_ + "\nTopicoResposta:TunelBench\nDataHoraEnvio:" + DataHoraEnvio() + "\n\n" +
         corpo + '\0');
}

void Tunel::Enviar(std::string_view quadro) {
  // Callers and the AoReceber function may send from different threads, and the lock keeps their
  // frames from mixing.
  std::lock_guard<std::mutex> trava(envioMutex_);
  envio_.Write(quadro);
}

std::optional<Recebido> Tunel::Aguardar(const std::string& funcao, const std::string& serie, std::size_t quantos,
                                        int maximoMs) {
  std::unique_lock<std::mutex> trava(mutex_);
  std::optional<Recebido> primeiro;
  // Counts over all that was recorded, so a report that came before the call satisfies it too. An
  // empty serie matches any device. Whatever quantos is, the result is the first match, not the
  // last one awaited.
  auto pronto = [&] {
    std::size_t n = 0;
    primeiro.reset();
    for (const Recebido& r : recebidos_)
      if (r.funcao == funcao && (serie.empty() || r.serie == serie)) {
        if (!primeiro) primeiro = r;
        ++n;
      }
    return n >= quantos || gInterrompido;
  };
  // An interruption also makes pronto true, so it is tested again here to return nothing.
  if (!chegou_.wait_for(trava, std::chrono::milliseconds(maximoMs), pronto) || gInterrompido) return std::nullopt;
  return primeiro;
}

bool Tunel::Sondar(int maximoMs) {
  const auto limite = Clock::now() + std::chrono::milliseconds(maximoMs);
  for (uint32_t n = 0; Clock::now() < limite && !gInterrompido; ++n) {
    // The same numbering as in Corrida's probes, which makes each a firmware message, answered by
    // the version report awaited below.
    Enviar(Pedido(edicao_.leitura, identificador_, 99000000 + 3 * n + 2, kSerieSonda, edicao_));
    if (Aguardar(edicao_.apc ? "APCAtualizarVersaoFirmware" : "SerialAtualizarVersaoFirmware", kSerieSonda, 1, 200))
      return true;
  }
  return false;
}

void Tunel::Receber() {
  try {
    while (!parar_ && !gInterrompido) {
      std::optional<RawFrameView> q = escuta_.NextFrame(50);
      if (!q || q->command != "MESSAGE" || q->Header("Sender") != identificador_) continue;
      const std::string_view funcao = q->Header("Funcao").value_or("");
      if (funcao == "getListaHorarioGMT" || funcao == "SolicitarListaIgnorados") {
        // Answered at once and not recorded, so Aguardar does not find these requests.
        banco_(*q, escuta_);
        continue;
      }
      Recebido r{std::string(funcao), std::string(Texto(q->body, "NumeroSerie")), std::string(q->body), AgoraNs()};
      std::function<void(const Recebido&)> f;
      {
        std::lock_guard<std::mutex> trava(mutex_);
        // Copied under the lock and called without it, so the function may itself call AoReceber
        // without a deadlock.
        f = aoReceber_;
      }
      // Called before the report is stored, so once Aguardar returns a report its handler has
      // finished. It must also precede the move of r below.
      if (f) f(r);
      {
        std::lock_guard<std::mutex> trava(mutex_);
        recebidos_.push_back(std::move(r));
      }
      chegou_.notify_all();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tunnel peer: %s\n", e.what());
  }
}

}  // namespace norvex::bench
