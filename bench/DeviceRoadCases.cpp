/*
 * Runs the benchmark's cases, one call to a case, and hands back plain numbers for a report. Apart
 * from the echo round, a case writes the configuration of a program of its own, sets up its peers,
 * starts the program and waits until it is ready and answers a probe; only then do the clocks
 * start. That order matters, since the program asks its peers for data while it starts. The peers'
 * callbacks run beside the measuring code, so what both touch is atomic or under a mutex. Long
 * waits also watch gInterrompido, and a wrong result keeps the program's folder.
 */
#include "DeviceRoadCases.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/PacotesSerial.h"
#include "support/ProgramaTeste.h"

namespace norvex::bench {

namespace {

constexpr int kSemProgressoMs = 60000;  // no report for this long: the run failed

// A .dat of the copy's own: the broker's port, no replica, no window.
std::string PrepararServidor(norvex::test::ProgramaTeste& programa, const BrokerAddress& broker,
                             const std::string& nivel) {
  // One string goes both into the file and back to the caller, whose peers address the program by
  // it. Built in two places, the names could drift apart and the probes would go unanswered.
  const std::string identificador = "bench-" + programa.NomeArquivo();
  programa.EscreverDat("[ActiveMQ]\r\nIP=" + broker.host + "\r\nPorta=" + std::to_string(broker.port) +
                       "\r\nIdentificador=" + identificador + "\r\nLogLevel=" + nivel +
                       "\r\n[Configuracao]\r\nReplicado=0\r\nTimeOutDB=00:00:30\r\nFusoHorarioPadrao=-3\r\n"
                       "[Log]\r\nLevel=" + nivel + "\r\n[Interface]\r\nUtilizar=False\r\n");
  return identificador;
}

// The edition's program, once it is there to be copied.
const std::string& Executavel(const Opcoes& o, const Edicao& edicao) {
  // A reference into the options, not a copy: the result must not outlive o.
  const std::string& caminho = edicao.apc ? o.tandrel : o.wexlor;
  std::error_code erro;
  // The error_code overload does not throw, so a path that cannot be examined ends in the same
  // NaoIniciou as one that does not exist.
  if (!std::filesystem::is_regular_file(caminho, erro))
    throw NaoIniciou(std::string(edicao.nome) + " did not start: no program at " + caminho);
  return caminho;
}

// Where the program's folder is kept, and the end of what it wrote on
// standard error.
std::string PastaEErros(norvex::test::ProgramaTeste& programa) {
  // Building the message also marks the folder to be kept, so the path named in the text is still
  // there when somebody reads it.
  programa.KeepFolder();
  std::string erros = programa.Erros();
  while (!erros.empty() && (erros.back() == '\n' || erros.back() == '\r')) erros.pop_back();
  // The end is kept because the cause of a failure tends to be written last. With 2500 characters
  // the first 500 go and the text becomes 2003 long, dots included. Line ends were cut before, so
  // they use up none of the 2000.
  if (erros.size() > 2000) erros = "..." + erros.substr(erros.size() - 2000);
  return " (its folder is kept: " + programa.Pasta() + "); its standard error: " +
         (erros.empty() ? "nothing" : erros);
}

// Service mode without the window, as the server runs in production; ready
// once it took the time-zone list (the database peer must be listening). A
// program that ends before it is ready, or is not ready within a minute,
// did not start.
void IniciarServidor(norvex::test::ProgramaTeste& programa, const Edicao& edicao) {
  const std::string nome = edicao.nome;
  if (!programa.Iniciar({"--service"})) throw NaoIniciou(nome + " did not start: no process (fork failed)");
  const auto limite = Clock::now() + std::chrono::seconds(60);
  // Each turn waits up to 100 ms for the notice, then asks without waiting whether the program
  // ended. The end is looked at before the interrupt and the deadline, so an early exit is
  // reported with its code and not as a timeout. A program that forked but could not be executed
  // shows up here, as code 127.
  while (!programa.AguardarNotificacao("READY=1", 100)) {
    if (const std::optional<int> codigo = programa.AguardarFim(0))
      throw NaoIniciou(nome + " did not start: it ended with exit code " + std::to_string(*codigo) +
                       (*codigo == 127 ? ", as it could not be executed," : "") + " before it was ready" +
                       PastaEErros(programa));
    if (gInterrompido) throw std::runtime_error("interrupted");
    if (Clock::now() >= limite)
      throw NaoIniciou(nome + " did not start: not ready within 60 s" + PastaEErros(programa));
  }
  // Device times are resolved once the time-zone list is in place (before,
  // every look-up pauses): the line that says so is written at any level.
  if (!programa.AguardarLinhaLog("de GMT OK [", 1, 60000, edicao.logs)) {
    // The program did report itself ready, so this is a plain runtime_error. NaoIniciou derives
    // from that type: a caller that treats the two differently must catch NaoIniciou first.
    programa.KeepFolder();
    throw std::runtime_error(std::string(edicao.nome) + " did not take the time-zone list; its folder is kept: " +
                             programa.Pasta());
  }
}

// SIGTERM and the program's end (a line when it outlives 30 s); its folder
// is kept when its case was not correct.
void Encerrar(norvex::test::ProgramaTeste& programa, const char* nome, bool certo) {
  programa.Sinal(SIGTERM);
  // A timeout is only printed: it neither throws nor changes the numbers the case already has.
  if (!programa.AguardarFim(30000)) std::fprintf(stderr, "%s did not end within 30 s of SIGTERM\n", nome);
  if (!certo) programa.KeepFolder();
}

// A fresh program at stError beside a raw tunnel peer, started once the
// peer listens and ready once its reader took the peer's probe.
struct ServidorComTunel {
  ServidorComTunel(const Opcoes& o, const std::string& nome, const Edicao& edicao = kWexlor)
      : programa(Executavel(o, edicao), nome),
        identificador(PrepararServidor(programa, o.broker, "stError")),
        tunel(o.broker, identificador, edicao) {
    IniciarServidor(programa, edicao);
    if (!tunel.Sondar(60000)) throw std::runtime_error(std::string(edicao.nome) + " answered no probe");
  }
  // The order of these three members is the order they are built in, whatever the initialiser list
  // says: the identifier comes from writing the program's configuration, and the tunnel needs the
  // identifier. They are destroyed in reverse, the tunnel before the program.
  norvex::test::ProgramaTeste programa;
  const std::string identificador;
  Tunel tunel;
};

}  // namespace

Resultado MedirEco(const Opcoes& o, const Caso& c, int rodada) {
  // Makes the topics unique to this process and round, so a late message of one round is not
  // counted in the next. Process 4321, round 0, stError, 100 devices and 10000 messages give
  // "4321.0.stError.100.10000".
  const std::string tag = std::to_string(::getpid()) + "." + std::to_string(rodada) + "." + c.nivel + "." +
                          std::to_string(c.dispositivos) + "." + std::to_string(c.mensagens);
  Alvo alvo;
  alvo.destino = "/topic/norvex.bench.echo-in." + tag;
  alvo.assinatura = "/topic/norvex.bench.echo-out." + tag;
  alvo.sender = "bench-echo";
  Eco eco(o.broker, alvo.destino, alvo.assinatura);
  Corrida corrida(o.broker, alvo, c.mensagens, c.dispositivos, o.janela);
  if (!corrida.Sondar(30000)) throw std::runtime_error("the echo peer answered no probe");
  // The echo is measured through a callback and not by a process id. The callback holds eco by
  // reference, so eco has to live until Medir returns.
  return corrida.Medir(o.remetentes, kSemProgressoMs, MedidorCarga(o.brokerPid, 0, [&eco] { return eco.CpuS(); }));
}

Resultado MedirServidor(const Opcoes& o, const Caso& c, int rodada, Custo& custo, const Edicao& edicao) {
  const std::string nome = "bench" + std::to_string(rodada) + c.nivel + std::to_string(c.dispositivos) + "x" +
                           std::to_string(c.mensagens);
  norvex::test::ProgramaTeste programa(Executavel(o, edicao), nome);
  const std::string identificador = PrepararServidor(programa, o.broker, c.nivel);
  Alvo alvo;
  alvo.destino = edicao.leitura;
  alvo.edicao = &edicao;
  alvo.receiver = identificador;
  alvo.assinatura = "/topic/norvex.DBDispositivos";
  alvo.sender = identificador;
  alvo.outros = Banco(identificador, c.dispositivos);
  // Built before the program starts, as the database peer given in alvo.outros must already be
  // listening when the program asks for the time-zone list. Started first, the program could ask
  // with nobody there to answer.
  Corrida corrida(o.broker, alvo, c.mensagens, c.dispositivos, o.janela);
  IniciarServidor(programa, edicao);
  if (!corrida.Sondar(60000)) {
    programa.KeepFolder();
    throw std::runtime_error(std::string(edicao.nome) + " answered no probe; its folder is kept: " + programa.Pasta());
  }
  // The option counts rounds from 1 and rodada from 0, so 2 stops the round with rodada 1. The
  // warm-up, rodada -1, would match 0, which the first test rules out.
  if (o.falharRodada > 0 && rodada + 1 == o.falharRodada)
    throw std::runtime_error("the round was made to fail (--fail-round)");
  // Started after the probe, so the program's start is not in the cost, and ended before Encerrar,
  // while there is still a process to sample.
  Monitor monitor(programa.Pid());
  Resultado r = corrida.Medir(o.remetentes, kSemProgressoMs, MedidorCarga(o.brokerPid, programa.Pid(), {}));
  custo = monitor.Fim();
  // Its CPU over the round, as the broker's is taken.
  custo.cpuS = r.carga.servidorCpuS;
  Encerrar(programa, edicao.nome, r.Correto());
  return r;
}

TipoBaixa BaixaEstatisticos() {
  return {kWexlor, "244", "D244", "Versao=h78\rDataInicial=15/06/2026 13:45:30\r", '\x65',
          Bytes(norvex::test::kR03), 6, "InformarDadosEstatisticos", kCampoOdometroEstatistico};
}
// registros is written into the command's header, so it should be the same number that MedirBaixa
// is then given to send.
TipoBaixa BaixaEventos(uint32_t registros) {
  // The record is the event without its first 10 bytes, so the odometer's position moves back by
  // the same 10. Change one and the other must follow, or the number is written over other bytes
  // of the record.
  return {kTandrel, "247", "G247", "Qtde=" + std::to_string(registros) + "\r", '\x1C',
          kEvento.substr(10), kPosOdometroEvento - 10, "APCInserirEventos", kCampoOdometroAlarme};
}

Baixa MedirBaixa(const Opcoes& o, const TipoBaixa& t, uint32_t registros, uint32_t porPacote) {
  const Edicao& e = t.edicao;
  ServidorComTunel servidor(o, "bench-download", e);
  norvex::test::ProgramaTeste& programa = servidor.programa;
  const std::string& identificador = servidor.identificador;
  Tunel& tunel = servidor.tunel;

  // Each record carries its number (from 1) as its odometer.
  const std::string serie = "00000001";
  const int codigo = 1;
  // The command goes in steps: the server asks for the device, gets its answer, then writes to it.
  // That write stays unanswered while the packets are sent, since its answer is what sets off the
  // report.
  tunel.Pedir("ReceberComandos",
              "{\"Comandos\":[" +
                  ComandoJson(codigo, serie, t.identificador, t.cabecalho, t.informacao, e.periferico) + "]}",
              "DBClient-" + identificador);
  if (!tunel.Aguardar("Solicitar", serie, 1, 30000)) throw std::runtime_error("no Solicitar for the download");
  tunel.Pedir("Solicitar", RespostaTunel(serie, codigo, kRestoSolicitar));
  if (!tunel.Aguardar("Escrever", serie, 1, 30000)) throw std::runtime_error("no Escrever for the download");

  Baixa b;
  b.registros = registros;
  b.rssAntesKb = RssKb(programa.Pid());
  Monitor monitor(programa.Pid());
  // Rounds up, so porPacote must not be 0. With 40 to a packet, 5000 records make 125 packets and
  // 5001 make 126, the last with a single record: the inner loop stops at registros.
  const uint32_t pacotes = (registros + porPacote - 1) / porPacote;
  const int64_t inicio = AgoraNs();
  for (uint32_t p = 0; p < pacotes; ++p) {
    std::string dados;
    for (uint32_t i = p * porPacote; i < std::min(registros, (p + 1) * porPacote); ++i) {
      std::string r = t.registro;
      Gravar32(r, t.posOdometro, i + 1);
      dados += r;
    }
    std::string pacote = {'\x5B', t.cabecalhoPacote};
    // Packet number from 1, packet count, data length and a zero, each as two bytes with the high
    // one first. Only the low 16 bits are sent, so the count and a packet's data must stay within
    // 65535. A length of 9600 goes out as 25 80 in hexadecimal.
    for (uint32_t campo : {p + 1, pacotes, static_cast<uint32_t>(dados.size()), 0u}) {
      pacote.push_back(static_cast<char>((campo >> 8) & 0xFF));
      pacote.push_back(static_cast<char>(campo & 0xFF));
    }
    tunel.Enviar(Processar(e.leitura, identificador, 1000 + p, serie, pacote + dados, codigo, e.periferico));
  }
  // The device acknowledges the write once it sent everything: the answer
  // goes when the server took every packet in (its CPU at rest for 300 ms;
  // a download still incomplete at the answer is dropped).
  const int64_t enviados = AgoraNs();
  for (int quietos = 0; quietos < 3 && !gInterrompido;) {
    const double antes = CpuDe(programa.Pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Three unchanged readings in a row are needed; any change starts the count again. The time in
    // recepcao therefore includes these last 300 ms or so of rest.
    quietos = CpuDe(programa.Pid()) == antes ? quietos + 1 : 0;
  }
  b.recepcao = (AgoraNs() - enviados) / 1e9;
  const int64_t escrita = AgoraNs();
  tunel.Pedir("Escrever", RespostaTunel(serie, codigo, ""));
  const std::optional<Recebido> relatorio = tunel.Aguardar(t.relatorio, serie, 1, 120000);
  b.custo = monitor.Fim();
  // With no report within 120 s the counts and times stay 0, so Correto() is false for any
  // download that has records, and the folder is kept.
  if (relatorio) {
    b.segundos = (relatorio->ns - inicio) / 1e9;
    b.aposEscrita = (relatorio->ns - escrita) / 1e9;
    std::vector<uint8_t> visto(registros + 1, 0);
    const std::string chave = std::string("\"") + t.campoOdometro + "\":";
    // Numero gets the text from each occurrence of the key on, so it reads that record's value and
    // not the first one again. Values outside 1 to registros are passed over. For 3 records
    // reported as 1, 2, 2 and 9, relatados is 2 and duplicados 1: record 3 is missing and
    // Correto() is false.
    for (std::size_t pos = relatorio->corpo.find(chave); pos != std::string::npos;
         pos = relatorio->corpo.find(chave, pos + 1)) {
      const std::optional<uint64_t> n = Numero(std::string_view(relatorio->corpo).substr(pos), t.campoOdometro);
      if (!n || *n == 0 || *n > registros) continue;
      if (visto[*n]++ != 0) ++b.duplicados;
      else ++b.relatados;
    }
  }
  Encerrar(programa, e.nome, b.Correto());
  return b;
}

Comandos MedirComandos(const Opcoes& o, uint32_t quantos, int esperaMs) {
  ServidorComTunel servidor(o, "bench-commands");
  norvex::test::ProgramaTeste& programa = servidor.programa;
  const std::string& identificador = servidor.identificador;
  Tunel& tunel = servidor.tunel;
  const pid_t pid = programa.Pid();

  Comandos c;
  c.comandos = quantos;
  const Amostra antes = AmostrarProcesso(pid);
  c.rssAntesKb = RssKb(pid);
  c.fdsAntes = antes.fds;
  c.threadsAntes = antes.threads;

  // Devices 10000001...; the command's code is the device's index.
  auto serieDe = [](uint32_t i) { return Dispositivo(10000001 + i); };
  std::string lista;
  for (uint32_t i = 0; i < quantos; ++i)
    lista += (i == 0 ? "" : ",") + ComandoJson(static_cast<int>(i + 1), serieDe(i), "1", "D1", "");
  tunel.Pedir("ReceberComandos", "{\"Comandos\":[" + lista + "]}", "DBClient-" + identificador);
  if (!tunel.Aguardar("Solicitar", "", quantos, 120000))
    throw std::runtime_error("not every command asked the tunnel within 120 s");

  // Left waiting for the tunnel: what they cost while nothing happens.
  const double cpu0 = CpuDe(pid);
  const Amostra a0 = AmostrarProcesso(pid);
  const int64_t t0 = AgoraNs();
  std::this_thread::sleep_for(std::chrono::milliseconds(esperaMs));
  const Amostra a1 = AmostrarProcesso(pid);
  // The time that really passed and not esperaMs, as a sleep may last longer than asked and the
  // CPU and switches below build up over all of it.
  c.esperaS = (AgoraNs() - t0) / 1e9;
  c.cpuEspera = CpuDe(pid) - cpu0;
  c.trocasEspera = a1.trocas - a0.trocas;
  c.rssKb = RssKb(pid);
  c.fds = a1.fds;
  c.threads = a1.threads;

  // The answers: each write is answered as it comes.
  std::vector<std::atomic<int64_t>> respondido(quantos);
  std::vector<int64_t> latencias;
  std::atomic<int64_t> ultimoFim{0};
  std::atomic<uint32_t> escritos{0}, concluidos{0};
  std::mutex latenciasMutex;
  tunel.AoReceber([&](const Recebido& r) {
    // The inverse of serieDe: "10000003" gives index 2, whose command code is 3. A serial below
    // the first device turns into a huge unsigned number, so the one test against quantos refuses
    // both ends.
    const uint32_t i = static_cast<uint32_t>(std::atol(r.serie.c_str()) - 10000001);
    if (r.serie.empty() || i >= quantos) return;
    if (r.funcao == "Escrever") {
      {
        std::lock_guard<std::mutex> trava(latenciasMutex);
        latencias.push_back(r.ns - respondido[i].load(std::memory_order_acquire));
      }
      ++escritos;
      // Sent from inside the callback, so Pedir may run here while the loop below is still sending
      // its own answers.
      tunel.Pedir("Escrever", RespostaTunel(r.serie, static_cast<int>(i + 1), ""));
    } else if (r.funcao == "AtualizarStatusPendencia" &&
               r.corpo.find(R"("StatusPendencia":"X")") != std::string::npos) {
      ++concluidos;
      ultimoFim = r.ns;
    }
  });
  const int64_t inicio = AgoraNs();
  for (uint32_t i = 0; i < quantos; ++i) {
    // Stored before the answer is sent. The other way round, a quick write could reach the
    // callback first, find 0 there and record a latency as large as the clock itself.
    respondido[i].store(AgoraNs(), std::memory_order_release);
    tunel.Pedir("Solicitar", RespostaTunel(serieDe(i), static_cast<int>(i + 1), kRestoSolicitar));
  }
  // Goes on for as long as every 500 ms brings at least one more end, with no overall limit. After
  // the first pause the loop below takes over and gives the rest up to 60 turns of 500 ms.
  for (uint32_t ultimo = 0;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const uint32_t agora = concluidos;
    if (agora >= quantos || agora == ultimo || gInterrompido) break;
    ultimo = agora;
  }
  // Nothing for 30 s more: the rest is lost.
  for (int i = 0; i < 60 && concluidos < quantos && !gInterrompido; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  tunel.AoReceber(nullptr);
  c.escritos = escritos;
  c.concluidos = concluidos;
  {
    std::lock_guard<std::mutex> trava(latenciasMutex);
    std::sort(latencias.begin(), latencias.end());
    if (!latencias.empty()) {
      // With 1000 latencies these are entries 500 and 990 of the sorted list, taken from
      // nanoseconds to microseconds; a single one serves as both. With none, both stay 0.
      c.p50Us = latencias[latencias.size() / 2] / 1e3;
      c.p99Us = latencias[std::min(latencias.size() - 1, latencias.size() * 99 / 100)] / 1e3;
    }
  }
  // Divides by the time to the last end, so the waiting after it does not lower the rate: 1000
  // commands in 2.5 s are 400 a second. When nothing ended, ultimoFim is 0 and the rate stays 0.
  if (ultimoFim > inicio) c.porSegundo = c.concluidos / ((ultimoFim - inicio) / 1e9);
  Encerrar(programa, kWexlor.nome, c.Correto());
  return c;
}

Backlog MedirBacklog(const Opcoes& o, uint32_t listas, uint32_t porLista) {
  ServidorComTunel servidor(o, "bench-backlog");
  norvex::test::ProgramaTeste& programa = servidor.programa;
  const std::string& identificador = servidor.identificador;
  Tunel& tunel = servidor.tunel;

  Backlog b;
  const uint32_t n = listas * porLista;
  b.comandos = n;
  // Codes 1...n for the first push, n + 1...2n for the second; each code
  // its own device. The lists are written before the clock starts.
  auto listasDe = [&](uint32_t primeiro) {
    std::vector<std::string> corpos;
    for (uint32_t l = 0; l < listas; ++l) {
      std::string lista;
      for (uint32_t i = 0; i < porLista; ++i) {
        // With 3 lists of 100, entry 5 of list 1 in the first push has code 1 + 100 + 5 = 106 and
        // device 10000106. The second push starts at 301, so no code or device is used twice.
        const uint32_t codigo = primeiro + l * porLista + i;
        lista += (i == 0 ? "" : ",") +
                 ComandoJson(static_cast<int>(codigo), Dispositivo(10000000 + codigo), "100", "", "");
      }
      corpos.push_back("{\"Comandos\":[" + lista + "]}");
    }
    return corpos;
  };
  const std::vector<std::string> primeira = listasDe(1), segunda = listasDe(n + 1);
  auto empurrar = [&](const std::vector<std::string>& corpos) {
    for (const std::string& corpo : corpos) tunel.Pedir("ReceberComandos", corpo, "DBClient-" + identificador);
  };

  // The device messages: firmware versions of one serial, message k with
  // the number 3k + 2 in its version and checksum, both reported back.
  const std::string serieMensagens = "99999998";
  constexpr uint32_t kMaximoMensagens = 3600;
  // Sized at once and written only by the sending thread. It is read after that thread is joined,
  // so it needs no lock.
  std::vector<int64_t> envios(kMaximoMensagens, 0);
  std::atomic<uint32_t> enviadas{0};

  // What the tunnel peer receives, counted as it comes (its reader may
  // still be inside the count when the case ends: the count is shared).
  struct Contagem {
    std::mutex mutex;
    std::vector<uint8_t> finais, versoes, crcs;
    std::vector<int64_t> relatos;
    uint32_t concluidos = 0, segundaConcluidos = 0, repetidos = 0;
    int64_t ultimoFinal = 0;
    std::atomic<uint64_t> quadros{0};
  };
  auto contagem = std::make_shared<Contagem>();
  contagem->finais.resize(2 * n + 1);
  contagem->versoes.resize(kMaximoMensagens);
  contagem->crcs.resize(kMaximoMensagens);
  contagem->relatos.resize(kMaximoMensagens);
  // Captures by value, with the counts behind their shared pointer, so that a call still running
  // when the case returns uses none of its locals.
  tunel.AoReceber([e = contagem, n, serieMensagens](const Recebido& r) {
    std::lock_guard<std::mutex> trava(e->mutex);
    if (r.funcao == "AtualizarStatusPendencia") {
      const std::optional<uint64_t> c = Numero(r.corpo, "CodigoPendencia");
      if (!c || *c == 0 || *c > 2 * n || r.corpo.find(R"("StatusPendencia":"X")") == std::string::npos) return;
      ++e->quadros;
      // The first "X" of a code counts as its end, any later one only as a repeat. With n = 300,
      // code 300 belongs to the first push and 301 to the second.
      if (e->finais[*c]++ != 0) {
        ++e->repetidos;
      } else if (*c <= n) {
        ++e->concluidos;
        e->ultimoFinal = r.ns;
      } else {
        ++e->segundaConcluidos;
      }
      return;
    }
    if (r.serie != serieMensagens) return;
    std::optional<uint64_t> seq;
    std::vector<uint8_t>* vezes = nullptr;
    if (r.funcao == "SerialAtualizarVersaoFirmware") {
      seq = Numero(r.corpo, "Versao");
      vezes = &e->versoes;
    } else if (r.funcao == "SerialVerificarCRCCG") {
      seq = Numero(r.corpo, "CRC_Serial");
      vezes = &e->crcs;
    }
    // Accepts only numbers of the form 3k + 2: 8 is message 2, while 7 is refused. Testing for
    // less than 2 comes first, as the unsigned subtraction would wrap. Any other function leaves
    // seq empty and returns here, before vezes, still null, is used.
    if (!seq || *seq < 2 || (*seq - 2) % 3 != 0 || (*seq - 2) / 3 >= kMaximoMensagens) return;
    ++e->quadros;
    const std::size_t k = static_cast<std::size_t>((*seq - 2) / 3);
    ++(*vezes)[k];
    // Keeps the later of the two reports, so a message's delay runs until both its version and its
    // checksum are in.
    e->relatos[k] = std::max(e->relatos[k], r.ns);
  });
  Contagem& t = *contagem;
  // Waits until `pronto` holds (read under the count's lock), as long as
  // the counted frames keep coming.
  auto aguardar = [&](const std::function<bool()>& pronto) {
    uint64_t ultimo = t.quadros;
    auto progresso = Clock::now();
    for (;;) {
      {
        std::lock_guard<std::mutex> trava(t.mutex);
        if (pronto()) return true;
      }
      if (gInterrompido) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (t.quadros != ultimo) {
        ultimo = t.quadros;
        progresso = Clock::now();
      } else if (Clock::now() - progresso > std::chrono::milliseconds(kSemProgressoMs)) {
        return false;
      }
    }
  };

  Monitor monitor(programa.Pid());
  std::atomic<bool> pararMensagens{false};
  std::thread mensagens([&] {
    try {
      RawStompClient c;
      c.Login(o.broker, kTcpBench);
      for (uint32_t k = 0; k < kMaximoMensagens && !pararMensagens && !gInterrompido; ++k) {
        const std::string quadro = Pedido(kWexlor.leitura, identificador, 3 * k + 2, serieMensagens);
        envios[k] = AgoraNs();
        c.Write(quadro);
        // Raised only after the write returned, so a message whose write threw is not expected
        // back. The exception is caught inside the thread, as one leaving it would end the whole
        // benchmark.
        enviadas = k + 1;
        const auto proxima = Clock::now() + std::chrono::seconds(1);
        // Waits the second in slices of 20 ms, so the join after the drain does not have to sit
        // out a full second.
        while (!pararMensagens && !gInterrompido && Clock::now() < proxima)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "device messages: %s\n", e.what());
    }
  });

  const int64_t inicio = AgoraNs();
  empurrar(primeira);
  const int64_t ultimoPush = AgoraNs();
  aguardar([&] { return t.concluidos >= n; });
  pararMensagens = true;
  // After the join the number of messages sent is final. The wait that follows gives the last of
  // them time to be reported before they are counted.
  mensagens.join();
  b.mensagens = enviadas;
  aguardar([&] {
    for (uint32_t k = 0; k < b.mensagens; ++k)
      if (t.versoes[k] == 0 || t.crcs[k] == 0) return false;
    return true;
  });
  {
    std::lock_guard<std::mutex> trava(t.mutex);
    b.concluidos = t.concluidos;
    b.pushS = (ultimoPush - inicio) / 1e9;
    if (t.concluidos > 0) {
      b.drenagemS = (t.ultimoFinal - inicio) / 1e9;
      b.aposPushS = (t.ultimoFinal - ultimoPush) / 1e9;
    }
    std::vector<int64_t> atrasos;
    for (uint32_t k = 0; k < b.mensagens; ++k) {
      // The wait asked for at least one report of each kind; here it must be exactly one. A
      // message reported twice is left out of relatadas, which then falls short of mensagens and
      // makes Correto() false.
      if (t.versoes[k] != 1 || t.crcs[k] != 1) continue;
      ++b.relatadas;
      atrasos.push_back(t.relatos[k] - envios[k]);
    }
    std::sort(atrasos.begin(), atrasos.end());
    if (!atrasos.empty()) {
      b.p50Us = atrasos[atrasos.size() / 2] / 1e3;
      b.maxUs = atrasos.back() / 1e3;
    }
  }

  // The stop with a backlog on its way in.
  empurrar(segunda);
  // A whole-number tenth: 300 commands wait for 30 ends. With fewer than 10 it is 0, which holds
  // at once, and the signal follows straight after the push.
  aguardar([&] { return t.segundaConcluidos >= n / 10; });
  // Closed before the signal, so what the program uses while it stops is not part of the cost.
  b.custo = monitor.Fim();
  const int64_t sinal = AgoraNs();
  programa.Sinal(SIGTERM);
  // Signalled and awaited here and not through Encerrar, since the exit code and the time to stop
  // are themselves results. After a timeout codigo is empty, which does not equal 0, so Correto()
  // is false.
  b.codigo = programa.AguardarFim(120000);
  if (b.codigo) b.paradaS = (AgoraNs() - sinal) / 1e9;
  else std::fprintf(stderr, "wexlor did not end within 120 s of SIGTERM\n");
  tunel.AoReceber(nullptr);
  {
    std::lock_guard<std::mutex> trava(t.mutex);
    b.segundaConcluidos = t.segundaConcluidos;
    b.repetidos = t.repetidos;
  }
  if (!b.Correto()) programa.KeepFolder();
  return b;
}

}  // namespace norvex::bench
