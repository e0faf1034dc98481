/*
 * Supplies fakes that record what the controller asks of them, so that a test can act first and
 * check the calls afterwards. The manager and the thread registry write short text events to an
 * Eventos list, and sharing one list gives a single order across both; the manager also keeps the
 * details of each start and send. The request thread is handed over as a class, so its calls go to
 * a process-wide list that lasts until LimparChamadasEdicao. The log readers wait for the logger's
 * writer thread before they open a file.
 */
#include "ControllerTestSupport.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "contracts/device/DBDispositivos_Intf.h"
#include "contracts/device/TipoGeoReferenciamento_Intf.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex::test {

namespace fs = std::filesystem;
using namespace norvex::literals;

// ------------------------------------------------------------------ events

void Eventos::Add(std::string evento) {
  {
    std::lock_guard lock(mutex_);
    lista_.push_back(std::move(evento));
  }
  // Notified after the lock is released, so a woken waiter does not run straight into it.
  mudou_.notify_all();
}

std::vector<std::string> Eventos::Lista() const {
  // The copy is made under the lock, so the caller can walk through it while other threads add
  // events.
  std::lock_guard lock(mutex_);
  return lista_;
}

// The predicate runs with the mutex held, so it must look only at the list it is given: calling
// Lista() on the same object from inside it would deadlock. A condition that already holds returns
// at once, and false means it still did not hold when the time was up.
bool Eventos::Aguardar(const std::function<bool(const std::vector<std::string>&)>& predicado, int maximoMs) const {
  std::unique_lock lock(mutex_);
  return mudou_.wait_for(lock, std::chrono::milliseconds(maximoMs), [&] { return predicado(lista_); });
}

void Eventos::Limpar() {
  std::lock_guard lock(mutex_);
  lista_.clear();
}

// ------------------------------------------------------------------ manager

GerenteGravador::GerenteGravador(std::shared_ptr<Eventos> eventos) : Registro(std::move(eventos)) {}

// Keeps the arguments, adds the event, runs AoIniciar and only then may become active. A hook that
// raises therefore leaves the attempt on record and Ativa as it was.
void GerenteGravador::IniciarComunicacao(TClasseSolicitacoes ClasseSolicitacoes, const std::string& TopicoLeitura,
                                         const std::string& Identificador, const std::string& Host, int32_t Porta,
                                         int32_t TempoLimite, std::shared_ptr<TNorvexLogger> LogEscritor,
                                         std::shared_ptr<TNorvexLogger> LogLeitor,
                                         const TCredenciaisStomp& Credenciais) {
  {
    std::lock_guard lock(mutex_);
    // Of the class only its presence is kept, as true or false.
    inicios_.push_back({static_cast<bool>(ClasseSolicitacoes), TopicoLeitura, Identificador, Host, Porta, TempoLimite,
                        std::move(LogEscritor), std::move(LogLeitor), Credenciais});
  }
  Registro->Add("IniciarComunicacao");
  if (AoIniciar) AoIniciar();
  if (AtivarAoIniciar) Ativa = true;
}

// Gives the same wait as EsperaInicioMs but counts the call, so Frenagens tells a real start
// attempt from a mere question.
uint32_t GerenteGravador::FrearInicio() {
  ++Frenagens;
  return EsperaInicioMs();
}

uint32_t GerenteGravador::EsperaInicioMs() { return EsperaInicio ? EsperaInicio() : 0; }

bool GerenteGravador::ComunicacaoAtiva() { return Ativa.load(); }

void GerenteGravador::EncerrarComunicacao() {
  Registro->Add("EncerrarComunicacao");
  Ativa = false;
}

void GerenteGravador::AtualizarConfiguracaoStomp(const TConfigServidoresStomp&, TLogLevel) {
  Registro->Add("AtualizarConfiguracaoStomp");
}

// The three send methods all end here. AoEnviar runs first and outside the mutex, so it may call
// Envios() and finds a list without the present send; if it raises, neither the event nor the send
// is recorded.
void GerenteGravador::Gravar(ChamadaEnvio chamada) {
  if (AoEnviar) AoEnviar(chamada);
  Registro->Add("Enviar " + chamada.Funcao);
  std::lock_guard lock(mutex_);
  envios_.push_back(std::move(chamada));
}

namespace {

ChamadaEnvio NovaChamada(const char* tipo, const std::string& receiver, const std::string& topico,
                         const std::string& funcao) {
  ChamadaEnvio c;
  c.Tipo = tipo;
  c.Receiver = receiver;
  c.Topico = topico;
  c.Funcao = funcao;
  return c;
}

}  // namespace

void GerenteGravador::EnviarMensagem(const std::string& Receiver, const std::string& Topico,
                                     const std::string& Funcao, const std::string& Texto) {
  ChamadaEnvio c = NovaChamada("Mensagem", Receiver, Topico, Funcao);
  c.Texto = Texto;
  Gravar(std::move(c));
}

void GerenteGravador::EnviarParametros(const std::string& Receiver, const std::string& Topico,
                                       const std::string& Funcao, const std::vector<std::string>& Nomes,
                                       const std::vector<Variant>& Valores) {
  ChamadaEnvio c = NovaChamada("Parametros", Receiver, Topico, Funcao);
  c.Nomes = Nomes;
  c.Valores = Valores;
  Gravar(std::move(c));
}

void GerenteGravador::EnviarParametrosObjetos(const std::string& Receiver, const std::string& Topico,
                                              const std::string& Funcao, const std::vector<std::string>& Nomes,
                                              const std::vector<Variant>& Valores,
                                              const std::vector<std::string>& NomesObjetos,
                                              const std::vector<const contracts::TROComplexType*>& Objetos) {
  ChamadaEnvio c = NovaChamada("Objetos", Receiver, Topico, Funcao);
  c.Nomes = Nomes;
  c.Valores = Valores;
  c.NomesObjetos = NomesObjetos;
  // Only the class names are kept, so the record does not depend on how long the objects live. A
  // null pointer gives an empty name, which keeps each name at the position of its object.
  for (const auto* objeto : Objetos) c.ClassesObjetos.push_back(objeto ? std::string(objeto->ClassName()) : "");
  Gravar(std::move(c));
}

std::vector<ChamadaInicio> GerenteGravador::Inicios() const {
  std::lock_guard lock(mutex_);
  return inicios_;
}

std::vector<ChamadaEnvio> GerenteGravador::Envios() const {
  std::lock_guard lock(mutex_);
  return envios_;
}

// Filters a copy taken under the lock by the other overload, so moving entries out of it leaves
// the record whole.
std::vector<ChamadaEnvio> GerenteGravador::Envios(const std::string& Funcao) const {
  std::vector<ChamadaEnvio> todos = Envios();
  std::vector<ChamadaEnvio> daFuncao;
  for (auto& c : todos)
    if (c.Funcao == Funcao) daFuncao.push_back(std::move(c));
  return daFuncao;
}

// Clears the starts and sends only: the events in Registro, the Frenagens count and Ativa stay as
// they are.
void GerenteGravador::Limpar() {
  std::lock_guard lock(mutex_);
  inicios_.clear();
  envios_.clear();
}

// ------------------------------------------------------------------ registry

void RegistroGravador::VerificarTimeOut() {
  // Added before the possible exception, so a check that fails still shows in the events.
  Registro->Add("VerificarTimeOut");
  if (FalharVerificacao) throw EInvalidOperation(std::string("falha na verificação"_ansi));
}

void RegistroGravador::PararTodos() {
  Registro->Add("PararTodos");
  // Runs after the event is in the list, so whatever the hook adds comes behind "PararTodos".
  if (AoPararTodos) AoPararTodos();
}

int RegistroGravador::ComandosVivos() const { return Vivos.load(); }

void RegistroGravador::ProcessarComando(const contracts::device::ListaNovasPendenciasDispositivos& Lista,
                                        bool IniciarThread) {
  // Only the count of the list goes into the text: two entries with the thread wanted give
  // "ProcessarComando 2 True".
  Registro->Add("ProcessarComando " + IntToStr(Lista.GetCount()) + (IniciarThread ? " True" : " False"));
}

void RegistroGravador::ProcessarComandoACT_MQ(const contracts::device::ListaComandoDispositivo& Lista,
                                              bool IniciarThread) {
  std::string evento = "ProcessarComandoACT_MQ " + IntToStr(Lista.GetCount()) + (IniciarThread ? " True" : " False");
  // The serial numbers follow in list order: A1 and B2 without a thread give
  // "ProcessarComandoACT_MQ 2 False A1 B2".
  for (int i = 0; i < Lista.GetCount(); ++i) evento += " " + Lista.GetItems(i)->NumeroSerie();
  Registro->Add(evento);
}

void RegistroGravador::ProcessarSolicitar(int32_t CodigoComando, const std::string& NumeroSerie,
                                          const std::string& Remetente, uint8_t Resultado, int32_t TimeOut,
                                          bool WeekNumberRollover) {
  // The fields are joined by single blanks, so an empty Remetente leaves two blanks in a row and
  // an exact comparison must expect them.
  Registro->Add("ProcessarSolicitar " + IntToStr(CodigoComando) + " " + NumeroSerie + " " + Remetente + " " +
                IntToStr(Resultado) + " " + IntToStr(TimeOut) + (WeekNumberRollover ? " True" : " False"));
}

void RegistroGravador::ProcessarEscrever(int32_t CodigoComando, const std::string& NumeroSerie, uint8_t Resultado,
                                         const std::string& Remetente) {
  // Resultado comes before Remetente here, the other way round from ProcessarSolicitar.
  Registro->Add("ProcessarEscrever " + IntToStr(CodigoComando) + " " + NumeroSerie + " " + IntToStr(Resultado) + " " +
                Remetente);
}

void RegistroGravador::ProcessarDadosMensagem(const contracts::device::TDadosMensagem& Dados) {
  Registro->Add("ProcessarDadosMensagem " + IntToStr(Dados.CodigoComandoDispositivo()) + " " + Dados.Dados() + " " +
                IntToStr(Dados.OffSet()));
}

// ------------------------------------------------------------------ test edition

namespace {

// Declared in the unnamed namespace, so code outside cannot name this type and has to catch a base
// of it.
NORVEX_DECLARE_EXCEPTION(EOutOfMemory, Exception);

// This and the next two functions build their object at the first call, so the order in which
// source files are initialized does not matter. The mutex guards the list, and the condition
// variable tells of its growth.
std::mutex& MutexEdicao() {
  static std::mutex m;
  return m;
}
std::condition_variable& MudouEdicao() {
  static std::condition_variable c;
  return c;
}
std::vector<ChamadaEdicao>& ListaEdicao() {
  static std::vector<ChamadaEdicao> l;
  return l;
}

}  // namespace

std::vector<ChamadaEdicao> ChamadasEdicao() {
  std::lock_guard lock(MutexEdicao());
  return ListaEdicao();
}

void LimparChamadasEdicao() {
  std::lock_guard lock(MutexEdicao());
  ListaEdicao().clear();
}

// Counts everything since the last LimparChamadasEdicao, not just new calls: with two already
// recorded, asking for 3 waits for one more and asking for 2 returns at once.
bool AguardarChamadasEdicao(size_t quantidade, int maximoMs) {
  std::unique_lock lock(MutexEdicao());
  return MudouEdicao().wait_for(lock, std::chrono::milliseconds(maximoMs),
                                [&] { return ListaEdicao().size() >= quantidade; });
}

// Copies the request's fields as they stand at the call, since the list outlives the thread
// object. The three handlers differ only in the name they pass and do nothing beyond this record.
void TProcessarSolicitacoesTeste::Gravar(const char* handler) {
  {
    std::lock_guard lock(MutexEdicao());
    ListaEdicao().push_back({handler, Sender, Funcao, Texto});
  }
  MudouEdicao().notify_all();
}

void TProcessarSolicitacoesTeste::Acumular() { Gravar("Acumular"); }
void TProcessarSolicitacoesTeste::InformarPacotesEnviados() { Gravar("InformarPacotesEnviados"); }
void TProcessarSolicitacoesTeste::Processar() { Gravar("Processar"); }

TDMPrincipalTeste::TDMPrincipalTeste(TAmbienteControle Ambiente, std::string Topico, bool ServirEventosAoDestruir)
    : TDMControleDispositivo(std::move(Ambiente)), topico_(std::move(Topico)), servirEventos_(ServirEventosAoDestruir) {
  // The edition's logger settings.
  Logger()->SetLogLevel(stDebug);
  // LerLog takes the prefix and the folder from the logger itself, so it follows any change made
  // here.
  Logger()->SetPrefixo("logTeste");
  Logger()->SetDiretorio("Logs\\Pelmora\\Teste\\");
  LogProcessar()->SetDiretorio("Logs\\Pelmora\\Teste\\");
}

// The base goes first both here and in DataModuleDestroy, so the edition part always runs on what
// the base has already done.
void TDMPrincipalTeste::DataModuleCreate() {
  TDMControleDispositivo::DataModuleCreate();
  CriacaoEdicao();
}

void TDMPrincipalTeste::DataModuleDestroy() {
  TDMControleDispositivo::DataModuleDestroy();
  DestruicaoEdicao(servirEventos_);
}

TClasseSolicitacoes TDMPrincipalTeste::RetornaClasseProcessarSolicitacoes() const {
  return ClasseSolicitacoes<TProcessarSolicitacoesTeste>();
}

std::unique_ptr<contracts::device::TGMT> TDMPrincipalTeste::CopiarListaHorarioGMT(
    const contracts::device::TGMT& Lista) const {
  // The flag is only read here, so every copy raises until the test turns it off again.
  if (FalharCopia) throw EOutOfMemory("Out of memory");
  return TDMControleDispositivo::CopiarListaHorarioGMT(Lista);
}

std::unique_ptr<contracts::device::TGMT> ListaComVeiculo(const std::string& numeroSerie, int32_t fuso) {
  auto lista = contracts::device::TGMT::Create();
  auto* veiculo = lista->GetListaVeiculos()->Add();
  veiculo->SetNumeroSerie(numeroSerie);
  veiculo->SetUsarGMTOperacao(true);
  // Both offsets get the same value, so a test's result does not depend on which of them is
  // applied.
  veiculo->SetFusoHorarioOficial(fuso);
  veiculo->SetFusoHorarioVerao(fuso);
  return lista;
}

// ------------------------------------------------------------------ text

std::string LerArquivo(const std::string& caminho) {
  // Log lines reach their files through the writer thread.
  (void)TNorvexLogger::AguardarGravacao();
  // Binary mode keeps the line ends as written. A file that cannot be opened gives an empty text,
  // not an exception.
  std::ifstream entrada(caminho, std::ios::binary);
  std::ostringstream texto;
  texto << entrada.rdbuf();
  return texto.str();
}

void EscreverArquivo(const std::string& caminho, const std::string& conteudo) {
  // Replaces the whole content of an existing file; the folder must already exist.
  std::ofstream saida(caminho, std::ios::binary | std::ios::trunc);
  saida << conteudo;
}

std::string LerLog(const std::string& pastaExecutavel, const TNorvexLogger& logger) {
  (void)TNorvexLogger::AguardarGravacao();  // before the listing: a file may be made by the writer
  std::string pasta = pastaExecutavel + ReplaceAll(logger.Diretorio(), "\\", "/");
  if (!pasta.empty() && pasta.back() != '/') pasta += '/';
  const std::string prefixo = logger.Prefixo();
  std::vector<std::string> nomes;
  std::error_code erro;
  // With the error code, a folder that does not exist gives no entries instead of an exception, so
  // a logger that wrote nothing reads as an empty text.
  for (const auto& entrada : fs::directory_iterator(pasta, erro)) {
    const std::string nome = entrada.path().filename().string();
    // The length is checked first because size() - 4 would wrap around for a shorter name.
    if (nome.rfind(prefixo, 0) == 0 && nome.size() > 4 && nome.substr(nome.size() - 4) == ".log")
      nomes.push_back(entrada.path().string());
  }
  // The directory gives its entries in no fixed order; sorting by name makes the joined text
  // repeatable.
  std::sort(nomes.begin(), nomes.end());
  std::string tudo;
  for (const auto& nome : nomes) tudo += LerArquivo(nome);
  return tudo;
}

std::vector<std::string> LinhasCom(const std::string& log, const std::string& texto) {
  std::vector<std::string> linhas;
  std::istringstream entrada(log);
  std::string linha;
  // getline removes only the \n, so a line that ended in \r\n is returned with its \r.
  while (std::getline(entrada, linha))
    if (linha.find(texto) != std::string::npos) linhas.push_back(linha);
  return linhas;
}

std::string LerTudo(const std::string& pasta) {
  (void)TNorvexLogger::AguardarGravacao();
  std::string tudo;
  std::error_code erro;
  // The files are not sorted here, so the result suits a search for some text, not a comparison of
  // the whole.
  for (const auto& entrada : fs::recursive_directory_iterator(pasta, erro))
    if (entrada.is_regular_file()) tudo += LerArquivo(entrada.path().string());
  return tudo;
}

}  // namespace norvex::test
