// Central records through the JSON translation: the members each record
// writes, in field-table order, and the record read back from that text.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "contracts/central/AllContracts.h"
#include "contracts/central/Contract.h"
#include "contracts/device/Contract.h"
#include "messaging/uTradutorMQ.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"

namespace norvex {
namespace {

namespace central = contracts::central;
namespace device = contracts::device;
using contracts::TROComplexType;

// Holds no data of its own. What its tests share is the contract registration, made once for the
// suite; each test builds its own records, so no test depends on another having run first.
class CentralJson : public ::testing::Test {
 protected:
  // The programs' own start and exit steps: the device units first, so a
  // nested device record is found by its name as the programs find it.
  static void SetUpTestSuite() { contracts::RegisterContracts(); }
  // Runs once, after the last test of the suite, so the registration does not outlast the tests
  // that need it.
  static void TearDownTestSuite() { contracts::UnregisterContracts(); }
};

// The translation adds a record to a parent value instead of returning one, so a throwaway list
// serves as the parent and its first element is the record. The name "Objeto" does not show in the
// text: what comes back starts at the record's own brace.
std::string ToJson(const TROComplexType& objeto, bool datasComoTexto = false) {
  json::Value pai = json::NewList();
  ObjetoROParaJSON("Objeto", objeto, pai, datasComoTexto);
  return json::Write(pai.at(0));
}

// Text that does not parse gives a recorded failure and a null pointer, so callers check the
// result before they use it. An exception raised while the record is read passes through to the
// caller, which the last test counts on.
std::unique_ptr<TROComplexType> FromJson(const std::string& text, const contracts::ClassInfo& classe) {
  const auto value = json::Parse(text);
  if (!value) {
    // ADD_FAILURE and a return stand in for an ASSERT macro, which returns void and so does not
    // compile in a function that returns a value.
    ADD_FAILURE() << "not JSON: " << text;
    return nullptr;
  }
  return JSONParaObjetoRO(&*value, classe);
}

// The wire keeps 15 significant digits, so a date-time comes back to the
// millisecond, not to the last bit of its double.
std::string AteOMilissegundo(TDateTime valor) { return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", valor); }

// The whole part counts days and the fraction is the time of day: 15:41:22 is 56482 seconds, and
// 56482 / 86400 = 0.653726851...
const TDateTime kInicio = EncodeDateTime(2026, 12, 14, 15, 41, 22, 0);       // 46370.65372685185
const TDateTime kFim = EncodeDateTime(2026, 12, 14, 15, 41, 22, 125);        // 46370.65372829861
// The last millisecond of a day, where rounding up would show as a change of date. With five
// digits before the point, 15 digits leave ten after it: .9999999884, a step of about 9
// microseconds, fine enough to keep the 999.
const TDateTime kUltimoInstante = EncodeDateTime(2026, 12, 14, 23, 59, 59, 999);
// Midnight has no fraction, so it is written as the integer 46357 and reads back as exactly the
// same double.
const TDateTime kPrimeiroDia = EncodeDateTime(2026, 12, 1, 0, 0, 0, 0);      // 46357

// An event of a trip plan: a field declared again (Codigo) next to a nested
// record holding an empty list, and a list of records.
std::unique_ptr<TROComplexType> EventoDoPlano() {
  auto evento = central::TEventoAVLS::Create();
  // The record's own Codigo hides the ancestor's, and the two are stored apart. The cast reaches
  // the ancestor's setter; without it both calls would set the same field, and the 5 could not be
  // told from the 6 that must be written.
  static_cast<central::TEvento&>(*evento).SetCodigo(5);  // the ancestor's value
  evento->SetCodigo(6);                                   // the record's own
  evento->SetIdentificador("EV");
  evento->SetDescricao("Porta/aberta");
  evento->GetScript()->SetCodigo(3);
  // The literal is split because a hex escape takes every hex digit that follows it, and the "c"
  // of "cio" is one. In the JSON this single byte becomes the two UTF-8 bytes C3 AD.
  evento->GetScript()->SetDescricao("In\xED" "cio");  // Windows-1252
  evento->GetScript()->SetIdentificadorPeriferico("P1");
  evento->SetVisivelPCs(true);
  // Add returns the new item, which is then filled in place. The members not set here are still
  // written, with 0, an empty string or "False".
  central::TParametro* parametro = evento->GetParametros()->Add();
  parametro->SetIndice(1);
  parametro->SetValor("10");
  parametro->SetInvisivelPV(true);
  parametro->SetIntervaloMinimo(-2);
  evento->SetCodigoPlano(12);
  evento->SetIndicePeriferico(2);
  evento->SetIdentificadorPeriferico("P2");
  return evento;
}

// The argument must really be a TEventoAVLS, since static_cast does not check it. The same holds
// for the other Conferir functions, each of which goes with the builder in its row of the case
// table.
void ConferirEventoDoPlano(const TROComplexType& lido) {
  const auto& evento = static_cast<const central::TEventoAVLS&>(lido);
  EXPECT_EQ(evento.Codigo(), 6);
  // By name only the record's own value travels; the ancestor's stays new.
  EXPECT_EQ(static_cast<const central::TEvento&>(evento).Codigo(), 0);
  // The slash travels as \/ in the text and has to come back as a plain slash.
  EXPECT_EQ(evento.Descricao(), "Porta/aberta");
  EXPECT_EQ(evento.GetScript()->Descricao(), "In\xED" "cio");
  // The empty list is written as [] and must read back as a list with no items.
  EXPECT_EQ(evento.GetScript()->GetComandos()->GetCount(), 0);
  EXPECT_TRUE(evento.VisivelPCs());
  EXPECT_FALSE(evento.VisivelRotas());
  // Guards the GetItems(0) calls below. ASSERT returns from this helper alone, so the calling test
  // still goes on to its second comparison of the text.
  ASSERT_EQ(evento.GetParametros()->GetCount(), 1);
  EXPECT_EQ(evento.GetParametros()->GetItems(0)->Valor(), "10");
  EXPECT_TRUE(evento.GetParametros()->GetItems(0)->InvisivelPV());
  EXPECT_EQ(evento.GetParametros()->GetItems(0)->IntervaloMinimo(), -2);
  EXPECT_EQ(evento.IdentificadorPeriferico(), "P2");
}

// A new pending command: two enumerations past their first value and a list
// of positions with their date-times.
std::unique_ptr<TROComplexType> PendenciaNova() {
  auto pendencia = central::TNovaPendencia::Create();
  pendencia->SetCodigo(11);
  pendencia->SetCodigoDispositivo(22);
  pendencia->SetCodigoVeiculo(33);
  central::TPosicaoAVLS* posicao = pendencia->GetListaPosicoesAVLS()->Add();
  posicao->SetCodigo(1);
  posicao->SetDataHora(kInicio);
  posicao->SetDirecao(270);
  posicao->SetLatitude(-23550000);
  posicao->SetLongitude(-46633333);
  posicao->SetSinalGPS(9);
  // The same pointer now refers to the second item. Just its code and date-time are set, so its
  // other members show how unset numbers are written: as 0, not left out.
  posicao = pendencia->GetListaPosicoesAVLS()->Add();
  posicao->SetCodigo(2);
  posicao->SetDataHora(kUltimoInstante);
  // A quote and a backslash, the two characters JSON must escape inside a string: the text holds
  // a\"b\\c.
  pendencia->SetMensagem("a\"b\\c");
  pendencia->SetParametros("p=1;q=2");
  // Enumerations are written as their ordinal in quotes: this one becomes "2" and the status below
  // "4". Values other than the first show that the number is really carried, since a new record
  // could pass with 0.
  pendencia->SetResultado(central::ResultadoPendencia_rpCancelada);
  pendencia->SetStatus(central::StatusPendencia_spExecutado);
  pendencia->SetCodigoPlano(7);
  return pendencia;
}

void ConferirPendenciaNova(const TROComplexType& lido) {
  const auto& pendencia = static_cast<const central::TNovaPendencia&>(lido);
  EXPECT_EQ(pendencia.Resultado(), central::ResultadoPendencia_rpCancelada);
  EXPECT_EQ(pendencia.Status(), central::StatusPendencia_spExecutado);
  EXPECT_EQ(pendencia.Mensagem(), "a\"b\\c");
  ASSERT_EQ(pendencia.GetListaPosicoesAVLS()->GetCount(), 2);
  const central::TPosicaoAVLS* primeira = pendencia.GetListaPosicoesAVLS()->GetItems(0);
  // Both sides are formatted to the millisecond because the double read from 46370.6537268519 need
  // not equal the one that was written.
  EXPECT_EQ(AteOMilissegundo(primeira->DataHora()), AteOMilissegundo(kInicio));
  EXPECT_EQ(primeira->Latitude(), -23550000);
  EXPECT_EQ(primeira->Longitude(), -46633333);
  EXPECT_EQ(AteOMilissegundo(pendencia.GetListaPosicoesAVLS()->GetItems(1)->DataHora()),
            "2026-12-14 23:59:59.999");
  EXPECT_EQ(pendencia.CodigoPlano(), 7);
}

// A driver's statistics: a list of records two levels down from TVeiculos,
// each with the two fields TVeiculosEstatistico declares again and a list of
// its own; date-times at both levels.
std::unique_ptr<TROComplexType> EstatisticoDoMotorista() {
  auto estatistico = central::TEstatisticoMotorista::Create();
  estatistico->SetMotorista("Jo\xE3o");
  central::TVeiculosEstatisticoParcial* veiculo = estatistico->GetVeiculosEstatistico()->Add();
  veiculo->SetCodigoVeiculo(101);
  veiculo->SetDescricao("Onibus 1");
  veiculo->SetPlaca("ABC1D23");
  central::TRelClientes* cliente = veiculo->GetListaClientes()->Add();
  cliente->SetNome("Cli");
  cliente->SetTipo("R");
  cliente->SetCodigoExterno(9);
  // These two values must not appear in the JSON. The check after reading expects the ancestor's
  // fields as a new record has them, 0 and empty, not 1 and "antiga".
  static_cast<central::TVeiculos&>(*veiculo).SetCodigoOperacao(1);  // the ancestor's values
  static_cast<central::TVeiculos&>(*veiculo).SetOperacao("antiga");
  veiculo->SetCodigoOperacao(2);  // the ones TVeiculosEstatistico declares
  veiculo->SetOperacao("Coleta");
  veiculo->SetCodigoDispositivo(55);
  veiculo->SetDataHoraInicio(kInicio);
  veiculo->SetDataHoraFim(kFim);
  // 1.0625 is 17/16, exact in binary and short in decimal, so the check can use plain equality.
  veiculo->SetFatorCalibragem(1.0625);
  veiculo->SetCodigoEstatisticoMotorista(77);
  estatistico->SetSintetico(true);
  estatistico->SetDataIni(kPrimeiroDia);
  estatistico->SetDataFim(kUltimoInstante);
  return estatistico;
}

void ConferirEstatisticoDoMotorista(const TROComplexType& lido) {
  const auto& estatistico = static_cast<const central::TEstatisticoMotorista&>(lido);
  EXPECT_EQ(estatistico.Motorista(), "Jo\xE3o");
  EXPECT_TRUE(estatistico.Sintetico());
  // Plain equality holds here because the value is a whole number of days; the end date below has
  // a fraction and is compared as text.
  EXPECT_EQ(estatistico.DataIni(), kPrimeiroDia);
  EXPECT_EQ(AteOMilissegundo(estatistico.DataFim()), "2026-12-14 23:59:59.999");
  ASSERT_EQ(estatistico.GetVeiculosEstatistico()->GetCount(), 1);
  const central::TVeiculosEstatisticoParcial& veiculo = *estatistico.GetVeiculosEstatistico()->GetItems(0);
  // Compares the addresses of the class descriptions: the reader must create items of the list's
  // own item class, not of one of its ancestors.
  EXPECT_EQ(&veiculo.GetClass(), &central::TVeiculosEstatisticoParcial::StaticClass());
  EXPECT_EQ(veiculo.CodigoOperacao(), 2);
  EXPECT_EQ(veiculo.Operacao(), "Coleta");
  EXPECT_EQ(static_cast<const central::TVeiculos&>(veiculo).CodigoOperacao(), 0);
  EXPECT_EQ(static_cast<const central::TVeiculos&>(veiculo).Operacao(), "");
  ASSERT_EQ(veiculo.GetListaClientes()->GetCount(), 1);
  EXPECT_EQ(veiculo.GetListaClientes()->GetItems(0)->CodigoExterno(), 9);
  EXPECT_EQ(AteOMilissegundo(veiculo.DataHoraInicio()), AteOMilissegundo(kInicio));
  EXPECT_EQ(AteOMilissegundo(veiculo.DataHoraFim()), "2026-12-14 15:41:22.125");
  EXPECT_EQ(veiculo.FatorCalibragem(), 1.0625);
  EXPECT_EQ(veiculo.CodigoEstatisticoMotorista(), 77);
}

// An alarm holding a record of the device-service contract.
std::unique_ptr<TROComplexType> AlarmeComPontoDoDispositivo() {
  auto alarme = central::TAlarmeVorrik::Create();
  alarme->SetCodigoInconf(5);
  // The nested record is already there when the alarm is created, so it is filled in place and
  // nothing is assigned back.
  device::TPontoPeriodico* ponto = alarme->GetPontoPeriodico();
  ponto->SetCodigoAVL(1);
  ponto->SetCodigoVeiculo(3);
  ponto->SetDataHora(kInicio);
  // 0.125 of a day is three hours: 15:41:22 becomes 18:41:22, and the fraction on the wire goes
  // from .6537268519 to .7787268519.
  ponto->SetDataHoraGMT(kInicio + 0.125);
  ponto->SetHodometro(123456.7);
  ponto->SetLatitude(-1);
  ponto->SetLogradouro("Rua A");
  ponto->SetNumeroSerie("S1");
  ponto->SetParado("N");
  ponto->SetVelocidade(60);
  return alarme;
}

void ConferirAlarmeComPontoDoDispositivo(const TROComplexType& lido) {
  const auto& alarme = static_cast<const central::TAlarmeVorrik&>(lido);
  EXPECT_EQ(alarme.CodigoInconf(), 5);
  const device::TPontoPeriodico& ponto = *alarme.GetPontoPeriodico();
  EXPECT_EQ(AteOMilissegundo(ponto.DataHoraGMT()), "2026-12-14 18:41:22.000");
  // 123456.7 has no exact binary form, but its few digits are written in full and parse to the
  // same double as this literal, so equality holds.
  EXPECT_EQ(ponto.Hodometro(), 123456.7);
  EXPECT_EQ(ponto.Latitude(), -1);
  EXPECT_EQ(ponto.NumeroSerie(), "S1");
  EXPECT_EQ(ponto.Velocidade(), 60);
}

// One row of the table: how to build the record, the exact text it must give, and the check of the
// record read back. Member order and UTF-8 bytes are part of the expected text.
struct Caso {
  const char* nome;
  std::function<std::unique_ptr<TROComplexType>()> montar;
  std::string esperado;
  std::function<void(const TROComplexType&)> conferir;
};

TEST_F(CentralJson, RecordsOfEveryShapeWriteTheirFieldTableAndReadBackTheSame) {
  // Most of the text is in raw literals, where quotes and backslashes stand as they are. Pieces
  // with accented letters use ordinary literals, because a raw one would keep \xC3 as four
  // characters.
  const Caso casos[] = {
      {"TEventoAVLS", EventoDoPlano,
       R"({"Codigo":6,"Identificador":"EV","Descricao":"Porta\/aberta",)"
       "\"Script\":{\"Codigo\":3,\"Descricao\":\"In\xC3\xAD" "cio\","
       R"("Comandos":[],"IdentificadorPeriferico":"P1"},)"
       R"("VisivelCercas":"False","VisivelEventos":"False","VisivelPCs":"True","VisivelRotas":"False",)"
       R"("Parametros":[{"Codigo":0,"Descricao":"","Indice":1,"Valor":"10","Mascara":"","InvisivelPV":"True",)"
       R"("Escala":"","Arredondamento":"","TamanhoBytes":0,"IntervaloMinimo":-2,"IntervaloMaximo":0,"TipoCampo":""}],)"
       R"("CodigoPlano":12,"IndicePeriferico":2,"IdentificadorPeriferico":"P2"})",
       ConferirEventoDoPlano},
      {"TNovaPendencia", PendenciaNova,
       R"({"Codigo":11,"CodigoDispositivo":22,"CodigoVeiculo":33,"ListaPosicoesAVLS":[)"
       R"({"Codigo":1,"DataHora":46370.6537268519,"Direcao":270,"Latitude":-23550000,"Longitude":-46633333,)"
       R"("SinalCelular":0,"SinalGPS":9,"Velocidade":0},)"
       R"({"Codigo":2,"DataHora":46370.9999999884,"Direcao":0,"Latitude":0,"Longitude":0,)"
       R"("SinalCelular":0,"SinalGPS":0,"Velocidade":0}],)"
       R"("Mensagem":"a\"b\\c","Pacotes":"","Parametros":"p=1;q=2","RespostaComando":"",)"
       R"("Resultado":"2","Status":"4","CodigoPlano":7})",
       ConferirPendenciaNova},
      {"TEstatisticoMotorista", EstatisticoDoMotorista,
       "{\"Motorista\":\"Jo\xC3\xA3o\",\"VeiculosEstatistico\":[{"
       R"("CodigoVeiculo":101,"Descricao":"Onibus 1","Identificador":"","Placa":"ABC1D23",)"
       R"("ListaClientes":[{"Nome":"Cli","Tipo":"R","CodigoExterno":9}],"RFID":"",)"
       R"("CodigoOperacao":2,"Operacao":"Coleta","CodigoDispositivo":55,"Motorista":"",)"
       R"("DataHoraInicio":46370.6537268519,"DataHoraFim":46370.6537282986,"Sintetico":"False",)"
       R"("FatorCalibragem":1.0625,"OpTempoParada":"","OpOperador":"","CodigoEstatisticoMotorista":77}],)"
       R"("Sintetico":"True","DataIni":46357,"DataFim":46370.9999999884})",
       ConferirEstatisticoDoMotorista},
      {"TAlarmeVorrik", AlarmeComPontoDoDispositivo,
       R"({"CodigoInconf":5,"PontoPeriodico":{"CodigoAVL":1,"CodigoUltimoPeriodico":0,"CodigoVeiculo":3,)"
       R"("DataHora":46370.6537268519,"DataHoraGMT":46370.7787268519,"Direcao":0,"Hodometro":123456.7,)"
       R"("HodometroSobra":0,"Horimetro":0,"Identificador":"","InserirPeriodico":"","Latitude":-1,)"
       R"("Logradouro":"Rua A","Longitude":0,"NumeroSerie":"S1","Observacao":"","Parado":"N","Placa":"",)"
       R"("SinalCelular":0,"SinalGPS":0,"Tipo":"","Velocidade":60}})",
       ConferirAlarmeComPontoDoDispositivo},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const std::unique_ptr<TROComplexType> original = caso.montar();
    const std::string texto = ToJson(*original);
    // EXPECT lets the reading go on after a difference in the text, so one run shows the faults of
    // both directions.
    EXPECT_EQ(texto, caso.esperado);

    const std::unique_ptr<TROComplexType> lido = FromJson(texto, original->GetClass());
    // In the test body ASSERT ends the whole test, later rows included; without it a null record
    // would be dereferenced below.
    ASSERT_TRUE(lido);
    EXPECT_EQ(&lido->GetClass(), &original->GetClass());
    caso.conferir(*lido);
    // Every member again, written from what was read.
    EXPECT_EQ(ToJson(*lido), caso.esperado);
  }
}

// Dates as text: a floating-point member whose name holds "DATA" in
// capitals (DataIni, DataHoraInicio) at every level; the others stay numbers.
TEST_F(CentralJson, DatesAsTextOnlyForMembersNamedWithData) {
  const std::unique_ptr<TROComplexType> estatistico = EstatisticoDoMotorista();
  const std::string texto = ToJson(*estatistico, true);
  // The text form stops at the second: the end is 125 ms after the start, yet both are written as
  // 15:41:22.
  EXPECT_NE(texto.find(R"("DataHoraInicio":"2026-12-14 15:41:22","DataHoraFim":"2026-12-14 15:41:22",)"),
            std::string::npos)
      << texto;
  EXPECT_NE(texto.find(R"("FatorCalibragem":1.0625,)"), std::string::npos) << texto;
  // Midnight keeps its 00:00:00, and 23:59:59.999 is cut to 23:59:59 rather than rounded into the
  // next day. The closing brace in the pattern pins DataFim as the last member.
  EXPECT_NE(texto.find(R"("DataIni":"2026-12-01 00:00:00","DataFim":"2026-12-14 23:59:59"})"), std::string::npos)
      << texto;
}

// The three names the central contract shares with the device contract
// find the device class, registered first: the central record is reached
// only directly, and its JSON is refused rather than read into the other.
TEST_F(CentralJson, ARecordWhoseNameTheDeviceContractHoldsIsNotReadByName) {
  const central::TUsuarioLogado usuario;
  const std::string texto = ToJson(usuario);
  // rfind with position 0 matches at the start or not at all, so this is a "starts with" test. It
  // shows that writing works for this record; the refusal concerns reading.
  EXPECT_EQ(texto.rfind(R"({"CodigoUsuario":0,"NomeUsuario":"")", 0), 0u) << texto;
  EXPECT_THROW(FromJson(texto, central::TUsuarioLogado::StaticClass()), EInvalidCast);
  // An object with no members is refused too, so the refusal comes from the class and not from
  // anything in the text.
  EXPECT_THROW(FromJson("{}", central::TEstatistico::StaticClass()), EInvalidCast);
}

}  // namespace
}  // namespace norvex
