// The central records as transcribed: the types the contract points out
// apart from their declarations, the enumerations, the derived records in
// both stream orders and directions and their copies, nested kinds and
// identities, and deep copies that share nothing with their source.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "FieldRecorder.h"
#include "contracts/central/Contract.h"
#include "platform/Exceptions.h"

namespace {

namespace c = norvex::contracts;
namespace ct = norvex::contracts::central;
namespace d = norvex::contracts::device;
using c::test::FieldRecorder;
using norvex::Variant;

// ---------------------------------------------------------------- types

// A field and the serializer operation it streams through.
struct TypeRow {
  // The record class to create, stored as a getter and called again wherever its name is needed in
  // a message.
  c::ClassInfoGetter cls;
  // The field to look up among the recorded calls. Rows pair records that use one name with
  // different types, so a type cannot be inferred from the name: "Latitude" is a double in
  // TVeiculo and an integer in TCidade.
  std::string_view field;
  // The operation as the recorder words it: a bare kind such as "double", "text", "wide" or
  // "variant", or a kind followed by a type name, as in "enum TipoHorario", "struct TStatusSetor"
  // or "array ListaArquivos". For nested values the row thus fixes the declared class and not
  // merely that something is nested.
  std::string_view what;
};

// Each row is streamed four times, written and read in both orders, because the operation must be
// the same on every path. If a write used one type and the matching read another, a stream
// produced by one side could not be taken in by the other.
TEST(CentralRecordTest, FieldsStreamThroughTheOperationOfTheirDeclaredType) {
  // Several rows stand next to a counterpart that is easily confused with them. Minimo and Maximo
  // are date-times in TEstatisticoFaixaHorarioMov but integers in the two other range records.
  // ListaPontos is a single struct in RastreamentoPostoControle but an array in
  // RastreamentoCercas. Making such records uniform would change what they stream.
  const TypeRow rows[] = {
      {&ct::RastreamentoPlano::StaticClass, "TempoLigacaoTrajeto", "double"},
      {&ct::RastreamentoPlano::StaticClass, "TempoPadraoParada", "double"},
      {&ct::TOperacoes::StaticClass, "TempoLigacaoTrajeto", "double"},
      {&ct::TOperacoesClientes::StaticClass, "TempoLigacaoTrajeto", "double"},
      {&ct::TOperacoesClientes::StaticClass, "Tempo_Min_AlarmePeriodico", "integer"},
      {&ct::TEstatisticoFaixaHorarioMov::StaticClass, "Minimo", "datetime"},
      {&ct::TEstatisticoFaixaHorarioMov::StaticClass, "Maximo", "datetime"},
      {&ct::TEstatisticoFaixaGiroMotor::StaticClass, "Minimo", "integer"},
      {&ct::TEstatisticoFaixaGiroMotor::StaticClass, "Maximo", "integer"},
      {&ct::TEstatisticoFaixaVelocidade::StaticClass, "Minimo", "integer"},
      {&ct::TEstatisticoFaixaVelocidade::StaticClass, "Maximo", "integer"},
      {&ct::TEstatisticoDetalhes::StaticClass, "TempoTotalTrajeto", "datetime"},
      {&ct::TVorrikPontos::StaticClass, "Latitude", "double"},
      {&ct::TVorrikPontos::StaticClass, "Longitude", "double"},
      {&ct::TVeiculo::StaticClass, "Latitude", "double"},
      {&ct::TVeiculo::StaticClass, "Longitude", "double"},
      {&ct::TVeiculo::StaticClass, "Velocidade", "integer"},
      {&ct::TCliRef::StaticClass, "Latitude", "double"},
      {&ct::TCliRef::StaticClass, "Longitude", "double"},
      {&ct::TCliRef::StaticClass, "Numero", "text"},
      {&ct::TCidade::StaticClass, "Latitude", "integer"},
      {&ct::TAtividade::StaticClass, "Latitude", "integer"},
      {&ct::TRelatorioEstatisticoTrajeto::StaticClass, "Longitude", "integer"},
      {&ct::TRelatorioEstatisticoTrajeto::StaticClass, "Velocidade", "double"},
      {&ct::TRelatorioEstatisticoTrajeto::StaticClass, "TempoMovimento", "double"},
      {&ct::TRelatorioEstatisticoTrajeto::StaticClass, "Parado", "text"},
      {&ct::TRelatorioEstatisticoLogistica::StaticClass, "TempoMovimento", "datetime"},
      {&ct::TCidade::StaticClass, "TemGeocode", "text"},
      {&ct::TTempoRealPedido::StaticClass, "Status", "enum Boolean"},
      {&ct::TTempoReal::StaticClass, "Status", "text"},
      {&ct::TEndereco::StaticClass, "Estado", "text"},
      {&ct::TEndereco::StaticClass, "Cidade", "text"},
      {&ct::TEndereco::StaticClass, "Endereco", "text"},
      {&ct::TEndereco::StaticClass, "Numero", "text"},
      {&ct::TEndereco::StaticClass, "Cep", "text"},
      {&ct::TEndereco::StaticClass, "Bairro", "text"},
      {&ct::TEndereco::StaticClass, "Pais", "text"},
      {&ct::TRelClientesCompleto::StaticClass, "Numero", "integer"},
      {&ct::TAlarme::StaticClass, "Plano", "integer"},
      {&ct::TRelChat::StaticClass, "Plano", "text"},
      {&ct::TAlarme::StaticClass, "Velocidade", "text"},
      {&ct::TRelatorio::StaticClass, "Velocidade", "integer"},
      {&ct::TAlarme::StaticClass, "Cor", "text"},
      {&ct::RastreamentoCercas::StaticClass, "Cor", "integer"},
      {&ct::RastreamentoPostoControle::StaticClass, "Codigo", "text"},
      {&ct::RastreamentoPontos::StaticClass, "Parado", "text"},
      {&ct::RastreamentoPontos::StaticClass, "TempoParado", "datetime"},
      {&ct::TEstatistico::StaticClass, "Codigo_Pai", "text"},
      {&ct::TGoogle_Areas::StaticClass, "COR", "text"},
      {&ct::TGoogle_Areas_Coordenadas::StaticClass, "LAT", "double"},
      {&ct::TGoogle_Correcoes_Coordenadas::StaticClass, "COS_M", "double"},
      {&ct::TRastreamentoVeiculo::StaticClass, "CodigoMotorista", "text"},
      {&ct::TRelatorioMacrosDetalhes::StaticClass, "Hodometro", "double"},
      {&ct::TRelatorioMacrosDetalhes::StaticClass, "Horimetro", "integer"},
      {&ct::TUsuarios_Formularios::StaticClass, "Descricao_Campos", "wide"},
      {&ct::TUsuarios_Formularios::StaticClass, "Tamanho_Campos", "wide"},
      {&ct::TSqlDinamico::StaticClass, "Valor", "variant"},
      {&ct::TUsuarioLogado::StaticClass, "SenhaDatasul", "text"},
      {&ct::TUsuarioLogado::StaticClass, "ChaveGoogle", "text"},
      {&ct::TUsuarioLogado::StaticClass, "UsarDatasul", "enum Boolean"},
      {&ct::TNovaPendencia::StaticClass, "Resultado", "enum ResultadoPendencia"},
      {&ct::TNovaPendencia::StaticClass, "Status", "enum StatusPendencia"},
      {&ct::TMensagem::StaticClass, "Resultado", "enum ResultadoPendencia"},
      {&ct::TRelHorariosPassagem::StaticClass, "Tipo", "enum TipoHorario"},
      {&ct::TmplPonto::StaticClass, "Tipo", "enum TipoPontoRoterizacao"},
      {&ct::TmplPontosDistancia::StaticClass, "Origem", "enum TipoOrigemDistancia"},
      {&ct::TTipoProcessamento::StaticClass, "tipoAnalitico", "enum TipoRelatorioAnalitico"},
      {&ct::TTelemetria::StaticClass, "TipoRelatorio", "enum TipoRelatorioTelemetria"},
      {&ct::TVeiculosPeriodo::StaticClass, "TipoRelatorio", "enum TipoRelatorioAlarmes"},
      {&ct::RastreamentoPostoControle::StaticClass, "ListaPontos", "struct RastreamentoPontos"},
      {&ct::TPlanoViagemPCsOperacao::StaticClass, "ListaPontos", "struct TPontosOperacao"},
      {&ct::TPlanoViagemCercasOperacao::StaticClass, "ListaPontos", "array ListaPontosOperacao"},
      {&ct::RastreamentoCercas::StaticClass, "ListaPontos", "array RastreamentoPontosObjeto"},
      {&ct::TTelemetria::StaticClass, "TipoProcessamento", "struct TTipoProcessamento"},
      {&ct::TAlarmeTimer::StaticClass, "Alarme", "struct TAvisoNovosAlarmes"},
      {&ct::TSetor::StaticClass, "Status", "struct TStatusSetor"},
      {&ct::TSetor::StaticClass, "Veiculo", "struct TVeiculo"},
      {&ct::TAlarmeVorrik::StaticClass, "PontoPeriodico", "struct TPontoPeriodico"},
      {&ct::TAlarmeBus::StaticClass, "Periodico", "struct TPontoPeriodico"},
      {&ct::TListaCaminho::StaticClass, "Arquivos", "array ListaArquivos"},
      {&ct::TListaCaminho::StaticClass, "Diretorios", "array ListaDiretorios"},
      {&ct::TEstatistico::StaticClass, "Estatisticos", "array ListaEstatisticoDetalhes"},
      {&ct::TVeiculosEstatistico::StaticClass, "ListaClientes", "array ListaRelClientes"},
  };
  for (const TypeRow& row : rows) {
    for (const bool strict : {false, true}) {
      // A new record for each order, so nested objects or values left by the first pass cannot
      // influence the second.
      auto record = row.cls().Create();
      FieldRecorder writer(strict);
      record->WriteComplex(writer);
      // Find gives a null pointer for a name that was not streamed. The ASSERT that follows must
      // come before the pointer is used, and it also separates a missing field from one with the
      // wrong type in the failure message.
      const FieldRecorder::Call* written = writer.Find(row.field);
      ASSERT_NE(written, nullptr) << row.cls().Name() << "." << row.field;
      EXPECT_EQ(written->what, row.what) << row.cls().Name() << "." << row.field << (strict ? " strict" : "");
      // The read runs on the record that has just been written. It needs no fed values, because
      // the check is on the operation requested for the field and not on what the field then
      // holds.
      FieldRecorder reader(strict);
      record->ReadComplex(reader);
      const FieldRecorder::Call* read = reader.Find(row.field);
      ASSERT_NE(read, nullptr) << row.cls().Name() << "." << row.field;
      EXPECT_EQ(read->what, row.what) << row.cls().Name() << "." << row.field << " read";
    }
  }
}

// The two records cover both text operations: the fields of TEndereco listed above stream as
// "text" and those of TUsuarios_Formularios as "wide". A length limit would appear in the recorded
// wording of a call, so searching each call for that word covers the fields without naming them
// one by one.
TEST(CentralRecordTest, EveryTextReadHasNoLengthLimit) {
  for (c::ClassInfoGetter cls : {&ct::TEndereco::StaticClass, &ct::TUsuarios_Formularios::StaticClass}) {
    auto record = cls().Create();
    FieldRecorder reader(false);
    record->ReadComplex(reader);
    for (const FieldRecorder::Call& call : reader.calls) EXPECT_EQ(call.what.find("limited"), std::string::npos);
  }
}

// ---------------------------------------------------------------- enumerations

struct EnumRow {
  // A reference to the description of the enumeration. It is obtained by passing a
  // value-initialized enumerator such as ct::TipoHorario{}, whose type selects the description;
  // the value is there to carry the type.
  const c::EnumInfo& info;
  std::string_view name;
  // The expected value names, where the position is the ordinal: the first is 0. Inserting a name
  // in the middle would shift the number of each one after it.
  std::vector<std::string_view> values;
};

// Compares the names of the values as well as their sequence, since both matter to a stream: the
// tests below record an enumeration by its value name on writing and feed it as an ordinal on
// reading.
TEST(CentralRecordTest, EnumerationsHoldTheirValuesInOrdinalOrder) {
  const EnumRow rows[] = {
      {ct::TypeInfoOf(ct::ResultadoPendencia{}), "ResultadoPendencia",
       {"ResultadoPendencia_rpSucesso", "ResultadoPendencia_rpFalha", "ResultadoPendencia_rpCancelada",
        "ResultadoPendencia_rpDesconectado"}},
      {ct::TypeInfoOf(ct::TipoHorario{}), "TipoHorario",
       {"TipoHorario_EntradaPC", "TipoHorario_SaidaPC", "TipoHorario_CheckPoint"}},
      {ct::TypeInfoOf(ct::StatusPendencia{}), "StatusPendencia",
       {"StatusPendencia_spAguardando", "StatusPendencia_spPendente", "StatusPendencia_spCarregado",
        "StatusPendencia_spExecutando", "StatusPendencia_spExecutado", "StatusPendencia_spFinalizado"}},
      {ct::TypeInfoOf(ct::TipoPontoRoterizacao{}), "TipoPontoRoterizacao",
       {"TipoPontoRoterizacao_Cliente", "TipoPontoRoterizacao_Referencia", "TipoPontoRoterizacao_Localidade"}},
      {ct::TypeInfoOf(ct::TipoOrigemDistancia{}), "TipoOrigemDistancia",
       {"TipoOrigemDistancia_BancoDados", "TipoOrigemDistancia_MapLink", "TipoOrigemDistancia_Google"}},
      {ct::TypeInfoOf(ct::TipoRelatorioAnalitico{}), "TipoRelatorioAnalitico",
       {"TipoRelatorioAnalitico_Veiculo", "TipoRelatorioAnalitico_Motorista",
        "TipoRelatorioAnalitico_Motorista_Veiculo", "TipoRelatorioAnalitico_Grupo_1"}},
      {ct::TypeInfoOf(ct::TipoRelatorioTelemetria{}), "TipoRelatorioTelemetria",
       {"TipoRelatorioTelemetria_Veiculo", "TipoRelatorioTelemetria_Motorista", "TipoRelatorioTelemetria_Grupo_1",
        "TipoRelatorioTelemetria_Grupo_2", "TipoRelatorioTelemetria_Vinculacao_Motorista"}},
      {ct::TypeInfoOf(ct::TipoRelatorioAlarmes{}), "TipoRelatorioAlarmes",
       {"TipoRelatorioAlarmes_Veiculo", "TipoRelatorioAlarmes_Motorista", "TipoRelatorioAlarmes_Grupo_1",
        "TipoRelatorioAlarmes_Grupo_2"}},
  };
  for (const EnumRow& row : rows) {
    EXPECT_EQ(row.info.name, row.name);
    // The described values are copied into a vector of the same type as the expectation, so that
    // one comparison covers number, order and spelling, and a failure prints both lists.
    EXPECT_EQ(std::vector<std::string_view>(row.info.values.begin(), row.info.values.end()), row.values) << row.name;
  }
  // Ties the C++ constants to the described order, which the name lists alone cannot do. The sixth
  // of six status values has to equal 5 and the fifth of five telemetry report types 4. Checking
  // the last value of a list also notices a gap or an explicit number before it.
  EXPECT_EQ(ct::StatusPendencia_spFinalizado, 5);
  EXPECT_EQ(ct::TipoRelatorioTelemetria_Vinculacao_Motorista, 4);
}

// Follows two enumeration fields of one record through their defaults, a write and a read. Each
// must keep its own type description, because both hold small ordinals and a mix-up would still
// look plausible as a number.
TEST(CentralRecordTest, ANewPendingCommandStreamsItsTwoEnumerationsWithTheirDescriptions) {
  auto record = ct::TNovaPendencia::Create();
  EXPECT_EQ(record->Resultado(), ct::ResultadoPendencia_rpSucesso);
  EXPECT_EQ(record->Status(), ct::StatusPendencia_spAguardando);
  FieldRecorder writer(true);
  record->WriteComplex(writer);
  const FieldRecorder::Call* resultado = writer.Find("Resultado");
  const FieldRecorder::Call* status = writer.Find("Status");
  ASSERT_NE(resultado, nullptr);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(resultado->what, "enum ResultadoPendencia");
  // The recorded value is the name belonging to the ordinal. Ordinal 0 is the first name in each
  // list, so the fresh record gives "ResultadoPendencia_rpSucesso" and
  // "StatusPendencia_spAguardando".
  EXPECT_EQ(resultado->value, "ResultadoPendencia_rpSucesso");
  EXPECT_EQ(status->what, "enum StatusPendencia");
  EXPECT_EQ(status->value, "StatusPendencia_spAguardando");

  FieldRecorder reader(true);
  // A feed entry lists the values a field name will deliver. Ordinal 3 is the fourth result,
  // rpDesconectado, and 5 the sixth status, spFinalizado. Both differ from the defaults checked
  // above, so the expectations after the read cannot be met by a read that stored nothing.
  reader.feed["Resultado"] = {Variant(3)};
  reader.feed["Status"] = {Variant(5)};
  record->ReadComplex(reader);
  EXPECT_EQ(record->Resultado(), ct::ResultadoPendencia_rpDesconectado);
  EXPECT_EQ(record->Status(), ct::StatusPendencia_spFinalizado);
}

// ---------------------------------------------------------------- derived records

// A stream as a list of entries: a field name, or "[Class]" for a class mark.
std::vector<std::string> Stream(const FieldRecorder& recorder) {
  std::vector<std::string> out;
  // A class mark is a call whose operation is "class" and whose name is the class. The brackets
  // keep it apart from fields, since a field name cannot contain one. The start of a TEventoAVLS
  // write becomes "[TEvento]", "Codigo", "Identificador".
  for (const FieldRecorder::Call& call : recorder.calls)
    out.push_back(call.what == "class" ? "[" + call.name + "]" : call.name);
  return out;
}

std::vector<std::string> WithoutMarks(std::vector<std::string> stream) {
  // front() requires a non-empty string. That holds for the entries Stream makes, which are field
  // names or bracketed class names. The vector is taken by value, so the caller's expectation,
  // which belongs to a constant test parameter, is left as it was.
  std::erase_if(stream, [](const std::string& s) { return s.front() == '['; });
  return stream;
}

struct StrictStream {
  c::ClassInfoGetter cls;
  // One flat list, root class first. Each level is its mark followed by the fields that level
  // declares, in declaration order. A field declared again in a derived class therefore stands in
  // the list twice, once under each mark.
  std::vector<std::string> written;  // the strict write; a read is the same without the marks
};

// Serves the same purpose as the printer of NameOrder in the other test: it must share the
// namespace of StrictStream to be found, and it makes the class name appear in place of the bytes
// of the struct.
void PrintTo(const StrictStream& row, std::ostream* os) { *os << row.cls().Name(); }

// An empty fixture that passes the StrictStream rows to the test below.
class CentralDerivedStreamTest : public testing::TestWithParam<StrictStream> {};

// Strict order is what keeps both copies of a field declared again. Reading relies on position for
// that: the ancestor's fields come first, then those of the derived class, so writer and reader
// must agree on the whole sequence and not just on the set of names.
TEST_P(CentralDerivedStreamTest, StrictOrderStreamsEachLevelAfterItsClassMark) {
  auto record = GetParam().cls().Create();
  FieldRecorder writer(true);
  record->WriteComplex(writer);
  EXPECT_EQ(Stream(writer), GetParam().written);
  FieldRecorder reader(true);
  record->ReadComplex(reader);
  // A read asks for no class marks, so the expectation is the written stream with its marks
  // removed. Stream would show a mark if the reader had recorded one, so this line also checks
  // that none was requested.
  EXPECT_EQ(Stream(reader), WithoutMarks(GetParam().written));
}

// The level every vehicle record starts with: the mark and eight fields. CodigoOperacao and
// Operacao in it are the ones some derived classes declare again, so after Join they can occur a
// second time in a row's stream.
const std::vector<std::string> kTVeiculos = {"[TVeiculos]", "CodigoVeiculo", "Descricao", "Identificador",
                                             "Placa",       "ListaClientes", "RFID",      "CodigoOperacao",
                                             "Operacao"};
// The ancestor level of the two report records: the mark and fourteen fields. TRelatorioReferencia
// adds two, which makes sixteen names; none of them repeats, so its name-order list is just as
// long.
const std::vector<std::string> kTRelatorio = {"[TRelatorio]", "CodigoVeiculo", "CodigoOperacao",    "Placa",
                                              "Identificador", "Veiculo",      "Motorista",         "DataHoraPeriodico",
                                              "Longitude",    "Latitude",      "Velocidade",        "ListaEscalas",
                                              "ListaPosicoes", "PorPeriodo",   "RFID"};
// Longitude is declared before Latitude here, while name order turns the two round, so the pair
// tells the two orders apart.
const std::vector<std::string> kTmplPonto = {"[TmplPonto]", "Chave", "Codigo", "Tipo", "Longitude", "Latitude"};
// Holds this class's own level alone, with ten fields, and has to be preceded by kTVeiculos in
// Join. It is kept separate because TVeiculosEstatisticoParcial builds on it with a further level.
const std::vector<std::string> kTVeiculosEstatistico = {
    "[TVeiculosEstatistico]", "CodigoDispositivo", "CodigoOperacao", "Motorista",  "DataHoraInicio", "DataHoraFim",
    "Sintetico",              "FatorCalibragem",   "OpTempoParada",  "OpOperador", "Operacao"};

// Appends the levels in the order given, so the caller must pass the root class first. For
// TVeiculosEstatisticoParcial the parts have 9, 11 and 2 entries, together 22: nineteen fields and
// three marks.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Each row is the complete stream and not just what the class adds. TEventoAVLS shows the effect
// of a repeated field: nine fields of TEvento and four of its own make thirteen in strict order,
// while its name order has twelve, because Codigo occurs once there.
INSTANTIATE_TEST_SUITE_P(
    Records, CentralDerivedStreamTest,
    testing::Values(
        StrictStream{&ct::TEventoAVLS::StaticClass,
                     {"[TEvento]", "Codigo", "Identificador", "Descricao", "Script", "VisivelCercas", "VisivelEventos",
                      "VisivelPCs", "VisivelRotas", "Parametros", "[TEventoAVLS]", "Codigo", "CodigoPlano",
                      "IndicePeriferico", "IdentificadorPeriferico"}},
        StrictStream{&ct::TVeiculosPeriodo::StaticClass,
                     Join({kTVeiculos,
                           {"[TVeiculosPeriodo]", "CodigoOperacao", "CodigoPeriodoVisita", "DataHoraFinal",
                            "DataHoraInicial", "OperadorPadrao", "PorPeriodo", "Regioes", "TempoLigarTrajeto",
                            "TempoParada", "TipoCliente", "UtilizarEscala", "TipoRelatorio"}})},
        StrictStream{&ct::TVeiculosHistorico::StaticClass,
                     Join({kTVeiculos,
                           {"[TVeiculosHistorico]", "DataHoraInicial", "DataHoraFinal", "CodigoOperacao",
                            "CodigoPeriodoVisita", "PorPeriodo", "TipoCliente", "Regioes"}})},
        StrictStream{&ct::TVeiculosEstatistico::StaticClass, Join({kTVeiculos, kTVeiculosEstatistico})},
        StrictStream{&ct::TVeiculosEstatisticoParcial::StaticClass,
                     Join({kTVeiculos, kTVeiculosEstatistico,
                           {"[TVeiculosEstatisticoParcial]", "CodigoEstatisticoMotorista"}})},
        StrictStream{&ct::TRelatorioReferencia::StaticClass,
                     Join({kTRelatorio, {"[TRelatorioReferencia]", "ListaAlarmes", "ListaReferencias"}})},
        StrictStream{&ct::TRelatorioChat::StaticClass, Join({kTRelatorio, {"[TRelatorioChat]", "ListaChat"}})},
        StrictStream{&ct::TRastreamentoCompleto::StaticClass,
                     {"[TRastreamentoVeiculo]", "CodigoVeiculo", "Identificador", "Placa", "Inicio", "Fim",
                      "Rastreamento", "CodigoMotorista", "[TRastreamentoCompleto]", "Atividades"}},
        StrictStream{&ct::TmplPontoRoterizado::StaticClass,
                     Join({kTmplPonto, {"[TmplPontoRoterizado]", "EnviarMapLink", "ListaVizinhos"}})},
        StrictStream{&ct::TmplPontosDistancia::StaticClass,
                     Join({kTmplPonto, {"[TmplPontosDistancia]", "Distancia", "Origem", "Historico", "Tempo"}})}),
    [](const testing::TestParamInfo<StrictStream>& info) { return std::string(info.param.cls().Name()); });

// The value written under a name, each time it is written.
std::vector<std::string> ValuesOf(const FieldRecorder& recorder, std::string_view name) {
  // Class marks are skipped so that a mark bearing the requested name would not count as a field.
  // The result has one text for each time the name was written, in stream order, and is empty if
  // the name did not occur.
  std::vector<std::string> out;
  for (const FieldRecorder::Call& call : recorder.calls)
    if (call.what != "class" && call.name == name) out.push_back(call.value);
  return out;
}

// A field declared again is a second field that hides the ancestor's and does not replace it.
// These checks fix which of the two each stream order carries, using records whose two copies hold
// different values.
TEST(CentralRecordTest, AFieldDeclaredAgainStreamsBothValuesInStrictOrderAndItsOwnByName) {
  auto evento = ct::TEventoAVLS::Create();
  // The qualified call reaches the ancestor's field, which the derived declaration hides. Plain
  // SetCodigo on the next line sets the derived class's own field, so the two values 1 and 2 live
  // side by side in one object.
  evento->ct::TEvento::SetCodigo(1);
  evento->SetCodigo(2);
  FieldRecorder strict(true);
  evento->WriteComplex(strict);
  EXPECT_EQ(ValuesOf(strict, "Codigo"), (std::vector<std::string>{"1", "2"}));
  FieldRecorder byName(false);
  evento->WriteComplex(byName);
  EXPECT_EQ(ValuesOf(byName, "Codigo"), (std::vector<std::string>{"2"}));

  // The vehicle period record whose inherited CodigoOperacao is 1 and own 2.
  auto periodo = ct::TVeiculosPeriodo::Create();
  // The same arrangement in a vehicle record, to show that the rule is not special to events: the
  // qualified setter stores 1 in the inherited field and the plain one 2 in the field of
  // TVeiculosPeriodo.
  periodo->ct::TVeiculos::SetCodigoOperacao(1);
  periodo->SetCodigoOperacao(2);
  FieldRecorder periodoStrict(true);
  periodo->WriteComplex(periodoStrict);
  EXPECT_EQ(ValuesOf(periodoStrict, "CodigoOperacao"), (std::vector<std::string>{"1", "2"}));
  FieldRecorder periodoByName(false);
  periodo->WriteComplex(periodoByName);
  EXPECT_EQ(ValuesOf(periodoByName, "CodigoOperacao"), (std::vector<std::string>{"2"}));
  FieldRecorder readByName(false);
  // In name order the field is read once, so one fed value is enough. The 7 goes to the record's
  // own field and the inherited one keeps the 1 set earlier. A read by name therefore does not
  // bring the two copies into line.
  readByName.feed["CodigoOperacao"] = {Variant(7)};
  periodo->ReadComplex(readByName);
  EXPECT_EQ(periodo->CodigoOperacao(), 7);
  EXPECT_EQ(periodo->ct::TVeiculos::CodigoOperacao(), 1);
}

// Takes the two statistics records through both orders with distinct values for the two repeated
// fields. The reads are done on the same record in sequence, so the later expectations also depend
// on what the earlier read left behind.
TEST(CentralRecordTest, StatisticsVehicleRecordsReadTheTwoCopiesInStrictOrderAndTheirOwnByName) {
  {
    auto record = ct::TVeiculosEstatistico::Create();
    FieldRecorder writer(true);
    record->WriteComplex(writer);
    // Eight fields of TVeiculos and ten of TVeiculosEstatistico make 18. In name order
    // CodigoOperacao and Operacao occur once each and not twice, which leaves 16.
    EXPECT_EQ(writer.Names().size(), 18u);
    EXPECT_EQ(writer.Marks(), (std::vector<std::string>{"TVeiculos", "TVeiculosEstatistico"}));
    FieldRecorder byName(false);
    record->WriteComplex(byName);
    EXPECT_EQ(byName.Names().size(), 16u);
    EXPECT_TRUE(byName.Marks().empty());

    FieldRecorder reader(true);
    // Two values for one name are delivered in turn, one for each time the field is read. As the
    // ancestor level is read first, 11 and "a" reach the fields of TVeiculos, and 22 and "b" the
    // ones declared again.
    reader.feed["CodigoOperacao"] = {Variant(11), Variant(22)};
    reader.feed["Operacao"] = {Variant("a"), Variant("b")};
    record->ReadComplex(reader);
    EXPECT_EQ(record->ct::TVeiculos::CodigoOperacao(), 11);
    EXPECT_EQ(record->ct::TVeiculos::Operacao(), "a");
    EXPECT_EQ(record->CodigoOperacao(), 22);
    EXPECT_EQ(record->Operacao(), "b");

    FieldRecorder nameReader(false);
    // One value for each name, since a read by name meets the field once. The ancestor's fields
    // are checked afterwards and still hold 11 and "a" from the strict read.
    nameReader.feed["CodigoOperacao"] = {Variant(33)};
    nameReader.feed["Operacao"] = {Variant("c")};
    record->ReadComplex(nameReader);
    EXPECT_EQ(record->CodigoOperacao(), 33);
    EXPECT_EQ(record->Operacao(), "c");
    EXPECT_EQ(record->ct::TVeiculos::CodigoOperacao(), 11);
    EXPECT_EQ(record->ct::TVeiculos::Operacao(), "a");
  }
  {
    auto record = ct::TVeiculosEstatisticoParcial::Create();
    FieldRecorder writer(true);
    record->WriteComplex(writer);
    // The third level adds one field, so 18 becomes 19 in strict order and 16 becomes 17 in name
    // order.
    EXPECT_EQ(writer.Names().size(), 19u);
    EXPECT_EQ(writer.Marks(),
              (std::vector<std::string>{"TVeiculos", "TVeiculosEstatistico", "TVeiculosEstatisticoParcial"}));
    FieldRecorder byName(false);
    record->WriteComplex(byName);
    EXPECT_EQ(byName.Names().size(), 17u);
    EXPECT_TRUE(byName.Marks().empty());

    FieldRecorder reader(true);
    // Two values suffice although the class has three levels, because the last level declares
    // neither field again. Unqualified access on this record therefore reaches the fields of
    // TVeiculosEstatistico.
    reader.feed["CodigoOperacao"] = {Variant(11), Variant(22)};
    reader.feed["Operacao"] = {Variant("a"), Variant("b")};
    record->ReadComplex(reader);
    EXPECT_EQ(record->ct::TVeiculos::CodigoOperacao(), 11);
    EXPECT_EQ(record->ct::TVeiculos::Operacao(), "a");
    EXPECT_EQ(record->CodigoOperacao(), 22);
    EXPECT_EQ(record->Operacao(), "b");
    // Writing back what was read shows that both copies were stored and not merely consumed: the
    // strict stream repeats 11 and 22 in order, and the name-order stream carries 22 alone.
    FieldRecorder rewritten(true);
    record->WriteComplex(rewritten);
    EXPECT_EQ(ValuesOf(rewritten, "CodigoOperacao"), (std::vector<std::string>{"11", "22"}));
    EXPECT_EQ(ValuesOf(rewritten, "Operacao"), (std::vector<std::string>{"a", "b"}));
    FieldRecorder rewrittenByName(false);
    record->WriteComplex(rewrittenByName);
    EXPECT_EQ(ValuesOf(rewrittenByName, "CodigoOperacao"), (std::vector<std::string>{"22"}));

    FieldRecorder nameReader(false);
    // Operacao is left out of the feed on purpose. The checks after this read show that a name
    // with no fed value leaves the field as it was, so the record's own Operacao is still "b" from
    // the strict read.
    nameReader.feed["CodigoOperacao"] = {Variant(33)};
    record->ReadComplex(nameReader);
    EXPECT_EQ(record->CodigoOperacao(), 33);
    EXPECT_EQ(record->ct::TVeiculos::CodigoOperacao(), 11);
    EXPECT_EQ(record->Operacao(), "b");
    EXPECT_EQ(record->ct::TVeiculos::Operacao(), "a");
  }
}

// Assign between records of related classes: the target's class decides.
struct AssignRow {
  c::ClassInfoGetter target;
  // A null getter stands for a null source pointer. The loop must test it before calling it, both
  // for the label and for creating the source.
  c::ClassInfoGetter source;  // none for a nil source
  // Has to exist in the target class and also in a source that is a record, because the loop looks
  // it up in both. A source that is a list is given no value.
  std::string_view field;     // a field of the target, set on the source
  // The complete message, naming the source class first and then the target class, with "nil" in
  // place of the class for a null source. An empty text marks the rows where copying has to work.
  std::string_view error;     // empty: the copy succeeds
};

// The source must be of the target's class or derive from it, so that every field the target
// copies is there. Going down the hierarchy is refused, and so is going sideways between two
// classes with a common ancestor, even if the named field is present in both.
TEST(CentralRecordTest, AssignCopiesFromItsOwnClassOrADerivedOneAndRefusesAnyOther) {
  const AssignRow rows[] = {
      {&ct::TEvento::StaticClass, &ct::TEventoAVLS::StaticClass, "Descricao", ""},
      {&ct::TEventoAVLS::StaticClass, &ct::TEvento::StaticClass, "Descricao",
       "Cannot assign a TEvento to a TEventoAVLS"},
      {&ct::TRelatorio::StaticClass, &ct::TRelatorioReferencia::StaticClass, "Placa", ""},
      {&ct::TRelatorio::StaticClass, &ct::TRelatorioChat::StaticClass, "Placa", ""},
      {&ct::TRelatorioReferencia::StaticClass, &ct::TRelatorio::StaticClass, "Placa",
       "Cannot assign a TRelatorio to a TRelatorioReferencia"},
      {&ct::TRelatorioReferencia::StaticClass, &ct::TRelatorioChat::StaticClass, "Placa",
       "Cannot assign a TRelatorioChat to a TRelatorioReferencia"},
      {&ct::TRelatorioChat::StaticClass, &ct::TRelatorioReferencia::StaticClass, "Placa",
       "Cannot assign a TRelatorioReferencia to a TRelatorioChat"},
      {&ct::TVeiculos::StaticClass, &ct::TVeiculosPeriodo::StaticClass, "Placa", ""},
      {&ct::TVeiculos::StaticClass, &ct::TVeiculosHistorico::StaticClass, "Placa", ""},
      {&ct::TVeiculos::StaticClass, &ct::TVeiculosEstatistico::StaticClass, "Placa", ""},
      {&ct::TVeiculosPeriodo::StaticClass, &ct::TVeiculos::StaticClass, "Placa",
       "Cannot assign a TVeiculos to a TVeiculosPeriodo"},
      {&ct::TVeiculosHistorico::StaticClass, &ct::TVeiculos::StaticClass, "Placa",
       "Cannot assign a TVeiculos to a TVeiculosHistorico"},
      {&ct::TVeiculosEstatistico::StaticClass, &ct::TVeiculos::StaticClass, "Placa",
       "Cannot assign a TVeiculos to a TVeiculosEstatistico"},
      {&ct::TVeiculosEstatisticoParcial::StaticClass, &ct::TVeiculosEstatistico::StaticClass, "Placa",
       "Cannot assign a TVeiculosEstatistico to a TVeiculosEstatisticoParcial"},
      {&ct::TVeiculosEstatisticoParcial::StaticClass, &ct::TVeiculos::StaticClass, "Placa",
       "Cannot assign a TVeiculos to a TVeiculosEstatisticoParcial"},
      {&ct::TVeiculosPeriodo::StaticClass, &ct::TVeiculosHistorico::StaticClass, "Placa",
       "Cannot assign a TVeiculosHistorico to a TVeiculosPeriodo"},
      {&ct::TmplPonto::StaticClass, &ct::TmplPontoRoterizado::StaticClass, "Chave", ""},
      {&ct::TmplPontoRoterizado::StaticClass, &ct::TmplPonto::StaticClass, "Chave",
       "Cannot assign a TmplPonto to a TmplPontoRoterizado"},
      {&ct::TmplPontosDistancia::StaticClass, &ct::TmplPonto::StaticClass, "Chave",
       "Cannot assign a TmplPonto to a TmplPontosDistancia"},
      {&ct::TmplPontosDistancia::StaticClass, &ct::TmplPontoRoterizado::StaticClass, "Chave",
       "Cannot assign a TmplPontoRoterizado to a TmplPontosDistancia"},
      {&ct::TRastreamentoVeiculo::StaticClass, &ct::TRastreamentoCompleto::StaticClass, "Placa", ""},
      {&ct::TRastreamentoCompleto::StaticClass, &ct::TRastreamentoVeiculo::StaticClass, "Placa",
       "Cannot assign a TRastreamentoVeiculo to a TRastreamentoCompleto"},
      {&ct::TSetor::StaticClass, &ct::TVeiculo::StaticClass, "Codigo", "Cannot assign a TVeiculo to a TSetor"},
      {&ct::TRelatorio::StaticClass, &ct::ListaRelEscalas::StaticClass, "Placa",
       "Cannot assign a ListaRelEscalas to a TRelatorio"},
      {&ct::TRelatorio::StaticClass, nullptr, "Placa", "Cannot assign a nil to a TRelatorio"},
  };
  for (const AssignRow& row : rows) {
    const c::ClassInfo& targetClass = row.target();
    const std::string label = std::string(targetClass.Name()) + " from " +
                              (row.source ? std::string(row.source().Name()) : std::string("nil"));
    const c::FieldInfo* field = targetClass.FindField(row.field);
    ASSERT_NE(field, nullptr) << label;
    auto target = targetClass.Create();
    // The target starts with 9 and the source gets 5, so the value read at the end tells whether a
    // copy took place. Going through variants lets one loop serve fields of different classes
    // without their typed setters.
    field->SetAsVariant(*target, Variant(9));
    std::unique_ptr<c::TROComplexType> source = row.source ? row.source().Create() : nullptr;
    // A list is skipped because it holds items and not named fields, and the lookup result is used
    // at once. For a record the field must exist; each such row names one its source class has.
    if (source && !source->GetClass().IsList()) source->GetClass().FindField(row.field)->SetAsVariant(*source, Variant(5));
    if (row.error.empty()) {
      target->Assign(source.get());
      EXPECT_EQ(field->GetAsVariant(*target).AsInteger(), 5) << label;
    } else {
      try {
        target->Assign(source.get());
        // Reached when Assign returns although an error was expected. The catch below takes a
        // conversion error alone; an exception of another type leaves the loop and googletest
        // reports it as a failure of the test.
        ADD_FAILURE() << label << ": no error";
      } catch (const norvex::EConvertError& e) {
        EXPECT_EQ(e.Message(), row.error) << label;
      }
      // A refused copy must leave the target as it was. The 9 is still there only if the class
      // check comes before this field is written, so moving the check behind the copying would
      // fail here.
      EXPECT_EQ(field->GetAsVariant(*target).AsInteger(), 9) << label << ": the target changed";
    }
  }
}

// Each copy of a repeated field gets its own value, so a copy that went through the hiding field
// for both levels would show 2 where 1 is expected. The later parts copy from the same kind of
// record into ancestor classes.
TEST(CentralRecordTest, AssignOfADerivedRecordCopiesBothCopiesOfAFieldDeclaredAgain) {
  auto source = ct::TVeiculosEstatisticoParcial::Create();
  source->ct::TVeiculos::SetCodigoOperacao(1);
  source->ct::TVeiculos::SetOperacao("ancestral");
  // TVeiculosEstatisticoParcial does not declare this field itself, so the call sets the one from
  // TVeiculosEstatistico, its direct ancestor.
  source->SetCodigoOperacao(2);
  source->SetOperacao("propria");
  source->SetCodigoEstatisticoMotorista(3);
  source->GetListaClientes()->Add()->SetNome("cliente");

  auto copy = ct::TVeiculosEstatisticoParcial::Create();
  copy->Assign(source.get());
  EXPECT_EQ(copy->ct::TVeiculos::CodigoOperacao(), 1);
  EXPECT_EQ(copy->ct::TVeiculos::Operacao(), "ancestral");
  EXPECT_EQ(copy->CodigoOperacao(), 2);
  EXPECT_EQ(copy->Operacao(), "propria");
  EXPECT_EQ(copy->CodigoEstatisticoMotorista(), 3);
  ASSERT_EQ(copy->GetListaClientes()->GetCount(), 1);
  // The items must be different objects with equal contents. A copied pointer would satisfy the
  // name check on the next line as well, which is why the addresses are compared first.
  EXPECT_NE(copy->GetListaClientes()->GetItems(0), source->GetListaClientes()->GetItems(0));
  EXPECT_EQ(copy->GetListaClientes()->GetItems(0)->Nome(), "cliente");

  // A plain vehicle takes the source's ancestor copies.
  auto vehicle = ct::TVeiculos::Create();
  // The target is two levels above the source. It receives 1 and "ancestral", the values of the
  // fields it has itself, and not 2 and "propria", which belong to fields that a TVeiculos does
  // not contain.
  vehicle->Assign(source.get());
  EXPECT_EQ(vehicle->CodigoOperacao(), 1);
  EXPECT_EQ(vehicle->Operacao(), "ancestral");

  // An event takes the event's own value of the code declared again.
  auto avls = ct::TEventoAVLS::Create();
  avls->ct::TEvento::SetCodigo(4);
  avls->SetCodigo(5);
  auto evento = ct::TEvento::Create();
  evento->Assign(avls.get());
  // The result is 4, the value held in the TEvento part of the source, and not 5, which the source
  // reports under the same accessor name.
  EXPECT_EQ(evento->Codigo(), 4);
  // Copying into the same class carries both values over, so the pair 4 and 5 survives. Together
  // with the copy above, this shows that the target's class settles how many of the levels are
  // copied.
  auto avlsCopy = ct::TEventoAVLS::Create();
  avlsCopy->Assign(avls.get());
  EXPECT_EQ(avlsCopy->ct::TEvento::Codigo(), 4);
  EXPECT_EQ(avlsCopy->Codigo(), 5);
}

// ---------------------------------------------------------------- nested kinds and identity

TEST(CentralRecordTest, FieldsNamedLikeListsHoldOneNestedRecord) {
  auto posto = ct::RastreamentoPostoControle::Create();
  // The getter returns the single nested record itself, and asking again gives the same object, as
  // the check below shows. A caller may therefore keep the pointer and set fields through it while
  // the owner lives.
  ct::RastreamentoPontos* ponto = posto->GetListaPontos();
  // Class descriptions are compared by address: there is one for each class, so equal addresses
  // mean the exact class and not just a related one.
  EXPECT_EQ(&ponto->GetClass(), &ct::RastreamentoPontos::StaticClass());
  EXPECT_EQ(posto->GetListaPontos(), ponto);

  auto pc = ct::TPlanoViagemPCsOperacao::Create();
  EXPECT_EQ(&pc->GetListaPontos()->GetClass(), &ct::TPontosOperacao::StaticClass());
  EXPECT_EQ(pc->GetListaPontos()->Latitude(), 0);
  EXPECT_EQ(pc->GetListaPontos()->Longitude(), 0);
  pc->GetListaPontos()->SetLatitude(-23000000);
  auto other = ct::TPlanoViagemPCsOperacao::Create();
  // The nested record of the target is obtained before the copy and must still be the same object
  // afterwards. Assign fills an existing nested record and does not replace it, so a pointer taken
  // earlier stays usable and sees the new latitude.
  ct::TPontosOperacao* own = other->GetListaPontos();
  other->Assign(pc.get());
  EXPECT_EQ(other->GetListaPontos(), own);
  EXPECT_EQ(own->Latitude(), -23000000);

  // A record named like a list.
  const c::ClassInfo& caminho = ct::TListaCaminho::StaticClass();
  // The record description decides, not the name: this class is a record with two list fields. The
  // items of those lists are plain texts, so they have no class of their own to walk into or copy.
  EXPECT_FALSE(caminho.IsList());
  auto directory = ct::TListaCaminho::Create();
  EXPECT_EQ(directory->GetArquivos()->GetItemType().kind, c::ItemKind::Text);
  EXPECT_EQ(directory->GetDiretorios()->GetItemType().kind, c::ItemKind::Text);
}

TEST(CentralRecordTest, CoverageAndBusAlarmsHoldTheDevicePeriodicPosition) {
  auto vorrik = ct::TAlarmeVorrik::Create();
  // The nested type comes from the device contract's namespace, which is why its class is compared
  // with d::TPontoPeriodico and not with a central record.
  d::TPontoPeriodico* ponto = vorrik->GetPontoPeriodico();
  EXPECT_EQ(&ponto->GetClass(), &d::TPontoPeriodico::StaticClass());
  ponto->SetPlaca("ABC1234");
  vorrik->SetCodigoInconf(7);
  auto copy = ct::TAlarmeVorrik::Create();
  copy->Assign(vorrik.get());
  // Changing the source after the copy is what reveals sharing. If the copy held the same nested
  // object, it would now show "XYZ9876".
  ponto->SetPlaca("XYZ9876");
  EXPECT_EQ(copy->CodigoInconf(), 7);
  EXPECT_EQ(copy->GetPontoPeriodico()->Placa(), "ABC1234");
  EXPECT_NE(copy->GetPontoPeriodico(), ponto);

  auto bus = ct::TAlarmeBus::Create();
  // Asking for the nested record also makes sure that it exists before the write below, whose
  // recorded value for a nested record is the name of its class.
  EXPECT_EQ(&bus->GetPeriodico()->GetClass(), &d::TPontoPeriodico::StaticClass());
  FieldRecorder writer(false);
  bus->WriteComplex(writer);
  const FieldRecorder::Call* periodico = writer.Find("Periodico");
  ASSERT_NE(periodico, nullptr);
  EXPECT_EQ(periodico->value, "TPontoPeriodico");
}

// A nested record comes into being when it is first needed, and writing counts as such a need. The
// stream therefore contains the nested options with their defaults even if the caller never
// touched them. Both orders are tried because each is a separate path through the write.
TEST(CentralRecordTest, AFreshTelemetryRequestWrittenCreatesAndWritesItsProcessingOptions) {
  for (const bool strict : {false, true}) {
    auto telemetria = ct::TTelemetria::Create();
    const c::FieldInfo* field = ct::TTelemetria::StaticClass().FindField("TipoProcessamento");
    ASSERT_NE(field, nullptr);
    // PeekNested looks without creating, so it can show that the field is still empty. Calling
    // GetTipoProcessamento here would create the object and make the rest of the test meaningless.
    EXPECT_EQ(field->PeekNested(*telemetria), nullptr);
    FieldRecorder writer(strict);
    // Lets the recorder enter the nested record and record its fields along with the outer ones.
    // The searches for "tipoAnalitico", "analitico" and "sintetico" below depend on it, as these
    // names belong to the nested class.
    writer.descend = true;
    telemetria->WriteComplex(writer);
    const c::TROComplexType* held = field->PeekNested(*telemetria);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(&held->GetClass(), &ct::TTipoProcessamento::StaticClass());
    const ct::TTipoProcessamento* options = telemetria->GetTipoProcessamento();
    // The getter has to return the object the write created and not a second one, otherwise values
    // set later would not be those of the record already streamed.
    EXPECT_EQ(options, held);
    EXPECT_FALSE(options->analitico());
    EXPECT_FALSE(options->sintetico());
    EXPECT_EQ(options->tipoAnalitico(), ct::TipoRelatorioAnalitico_Veiculo);
    const FieldRecorder::Call* tipo = writer.Find("tipoAnalitico");
    ASSERT_NE(tipo, nullptr);
    EXPECT_EQ(tipo->value, "TipoRelatorioAnalitico_Veiculo");
    EXPECT_EQ(writer.Find("analitico")->value, "False");
    EXPECT_EQ(writer.Find("sintetico")->value, "False");
  }
}

TEST(CentralRecordTest, ADynamicSqlValueIsCopiedAsAValueOfItsOwn) {
  auto source = ct::TSqlDinamico::Create();
  source->SetCampo("CODIGO");
  source->SetValor(Variant("valor"));
  auto target = ct::TSqlDinamico::Create();
  target->Assign(source.get());
  // The new value has another type as well, an integer in place of a text. The target must keep
  // the text, so neither the content nor the type of its variant may depend on the source after
  // Assign.
  source->SetValor(Variant(42));
  EXPECT_EQ(target->Campo(), "CODIGO");
  EXPECT_EQ(target->Valor(), Variant("valor"));

  FieldRecorder reader(true);
  // The target held a text until now. Reading a double has to change the type of the stored
  // variant too, which the comparison with Variant(2.5) checks.
  reader.feed["Valor"] = {Variant(2.5)};
  target->ReadComplex(reader);
  EXPECT_EQ(target->Valor(), Variant(2.5));
}

// The texts mix accented letters, a currency sign, East Asian characters and letters from outside
// Western European code pages. A detour through a narrow single-byte text would lose some of them,
// so equality at each step shows that the 16-bit form is kept throughout.
TEST(CentralRecordTest, UserFormTextsPassTheWideTextOperationsUnchanged) {
  const std::u16string descricao = u"Descri\u00e7\u00e3o \u20ac \u6f22\u5b57";
  const std::u16string tamanho = u"\u00c1rea;\u0141\u00f3d\u017a";
  auto record = ct::TUsuarios_Formularios::Create();
  record->SetDescricao_Campos(descricao);
  FieldRecorder writer(true);
  record->WriteComplex(writer);
  const FieldRecorder::Call* written = writer.Find("Descricao_Campos");
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->what, "wide");
  EXPECT_EQ(written->wide, descricao);

  FieldRecorder reader(false);
  // The value is fed as a wide variant so that the test itself does not narrow it. The other text
  // field gets no value, and the check after the read confirms that it kept what was set at the
  // start.
  reader.feed["Tamanho_Campos"] = {Variant::FromWide(tamanho)};
  record->ReadComplex(reader);
  EXPECT_EQ(record->Tamanho_Campos(), tamanho);
  EXPECT_EQ(record->Descricao_Campos(), descricao);
  auto copy = ct::TUsuarios_Formularios::Create();
  copy->Assign(record.get());
  EXPECT_EQ(copy->Tamanho_Campos(), tamanho);
}

// Fields of one list class are separate objects, each owned by its record.
TEST(CentralRecordTest, FieldsOfOneListClassAreDistinctObjects) {
  auto plano = ct::RastreamentoPlano::Create();
  // A set of addresses keeps equal ones once, so three entries prove three different list objects.
  // All three fields have the same list class, so the class alone could not reveal that two
  // getters return one object.
  const std::set<const c::TROComplexType*> planLists = {plano->GetListaPostosControle(), plano->GetListaClientes(),
                                                       plano->GetListaReferencias()};
  EXPECT_EQ(planLists.size(), 3u);
  for (const c::TROComplexType* list : planLists)
    EXPECT_EQ(&list->GetClass(), &ct::RastreamentoListaPostosControle::StaticClass());

  auto entidades = ct::EntidadesPlano::Create();
  EXPECT_NE(entidades->GetListaClientes(), entidades->GetListaReferencias());
  // Both lists get an item with the same text, so equal contents cannot be taken as a sign of one
  // shared list. What is checked after the copy is the identity of the lists.
  entidades->GetListaClientes()->Add()->SetDescricao("cliente");
  entidades->GetListaReferencias()->Add()->SetDescricao("cliente");
  auto entidadesCopy = ct::EntidadesPlano::Create();
  entidadesCopy->Assign(entidades.get());
  EXPECT_NE(entidadesCopy->GetListaClientes(), entidadesCopy->GetListaReferencias());
  EXPECT_NE(entidadesCopy->GetListaClientes(), entidades->GetListaClientes());

  auto cliRef = ct::TCliRefLista::Create();
  EXPECT_NE(cliRef->GetClientes(), cliRef->GetReferencias());
  // Here the items differ, 1 in one list and 2 in the other. A copy that filled both fields from
  // one source list, or swapped them, would show the wrong code below.
  cliRef->GetClientes()->Add()->SetCodigo(1);
  cliRef->GetReferencias()->Add()->SetCodigo(2);
  auto cliRefCopy = ct::TCliRefLista::Create();
  cliRefCopy->Assign(cliRef.get());
  ASSERT_EQ(cliRefCopy->GetClientes()->GetCount(), 1);
  ASSERT_EQ(cliRefCopy->GetReferencias()->GetCount(), 1);
  EXPECT_EQ(cliRefCopy->GetClientes()->GetItems(0)->Codigo(), 1);
  EXPECT_EQ(cliRefCopy->GetReferencias()->GetItems(0)->Codigo(), 2);
  EXPECT_NE(cliRefCopy->GetClientes(), cliRef->GetClientes());

  auto paradas = ct::RastreamentoParadas::Create();
  const c::FieldInfo* naoVisitados = ct::RastreamentoParadas::StaticClass().FindField("ListaNaoVisitados");
  (void)paradas->GetListaNaoVisitados();
  // Counts the nested objects that exist after one getter was called. The expected count is 1
  // although the record has four list fields, so a getter creates its own list and leaves the
  // others unset. PeekNested is used so that counting does not create them.
  int present = 0;
  for (const c::FieldInfo* f : ct::RastreamentoParadas::StaticClass().Fields())
    if (f->PeekNested(*paradas) != nullptr) ++present;
  EXPECT_EQ(present, 1);
  EXPECT_NE(naoVisitados->PeekNested(*paradas), nullptr);

  auto producao = ct::TRelatorioEstatisticoProducaoEncharutador::Create();
  // Five fields of the production report have to be five objects. They are gathered as pointers to
  // the common base class, which lets one set hold them whatever their exact list class is.
  const std::set<const c::TROComplexType*> series = {
      producao->Getperiodomovimentacao(), producao->Gethorimetromotor(), producao->Gethorimetroaltarotacao(),
      producao->Gethorimetroencharutador(), producao->Gethorimetroignicao()};
  EXPECT_EQ(series.size(), 5u);
}

// ---------------------------------------------------------------- deep copies

// Every object a record holds, the record itself included.
void Collect(const c::TROComplexType& object, std::vector<const c::TROComplexType*>& out) {
  // The object is noted before its contents, so the result begins with the root and each owner
  // stands before what it owns. The walk ends because records hold one another as a tree.
  out.push_back(&object);
  const c::ClassInfo& cls = object.GetClass();
  if (cls.IsList()) {
    // A list of texts is not an object array, so the cast gives null and the list counts as a
    // single object. Elements of an object array are visited in turn, and empty places are passed
    // over.
    if (const auto* records = dynamic_cast<const c::TROObjectArray*>(&object)) {
      for (int i = 0; i < records->GetCount(); ++i)
        if (const c::TROComplexType* element = records->GetItems(i)) Collect(*element, out);
    }
    // A list is finished once its elements are visited; the walk over declared fields below is for
    // records.
    return;
  }
  // PeekNested is essential here: a getter would create missing nested records while they are
  // being counted, and the walk would change the very objects it compares. Fields that hold plain
  // values are skipped by IsNested.
  for (const c::FieldInfo* field : cls.Fields())
    if (field->IsNested())
      if (const c::TROComplexType* nested = field->PeekNested(object)) Collect(*nested, out);
}

// The copy holds as many objects as the source and none of the source's.
void ExpectNothingShared(const c::TROComplexType& source, const c::TROComplexType& copy) {
  std::vector<const c::TROComplexType*> from, to;
  Collect(source, from);
  Collect(copy, to);
  // Equal counts catch a nested object that the copy lacks and one it has in excess. The address
  // check below could not see either case, since a missing object is not a shared one.
  EXPECT_EQ(from.size(), to.size());
  const std::set<const c::TROComplexType*> sourceObjects(from.begin(), from.end());
  // Each object of the copy is looked up among the source's addresses, and the message names its
  // class, so a shallow copy deep in the tree is reported as the type concerned and not just as a
  // difference.
  for (const c::TROComplexType* o : to) EXPECT_EQ(sourceObjects.count(o), 0u) << o->ClassName() << " is shared";
}

// Builds a tree with nested records inside lists inside nested records, copies it, and then
// destroys the source. Each value read afterwards must come from the copy's own objects; the
// leaves are chosen from different branches for that reason.
TEST(CentralRecordTest, AnOperationCopiesItsWholeSetupTreeAndOutlivesItsSource) {
  auto source = ct::TOperacoesClientes::Create();
  source->SetDescricao("operacao");
  ct::TTecnologiaOperacao* tecnologia = source->GetTecnologia();
  tecnologia->SetIdentificador("T1");
  for (int t = 0; t < 2; ++t) {
    ct::TTiposDispositivosOperacao* tipo = tecnologia->GetListaDispositivos()->Add();
    tipo->SetCodigo(t);
    for (int k = 0; k < 2; ++k) {
      ct::TComandosOperacao* comando = tipo->GetListaComandos()->Add();
      // The text encodes the position: type t and command k give "C00", "C01", "C10" and "C11",
      // and the masks follow the same pattern. A misplaced or repeated element can thus be
      // recognized by its value.
      comando->SetIdentificador("C" + std::to_string(t) + std::to_string(k));
      comando->GetListaDeParametros()->Add()->SetMascara("M" + std::to_string(t) + std::to_string(k));
    }
  }
  ct::TVeiculosOperacao* veiculo = source->GetListaVeiculos()->Add();
  veiculo->SetPlaca("ABC1234");
  ct::TPlanoViagemOperacao* plano = veiculo->GetPlanoViagem();
  // The control point holds one nested position, so its latitude is set directly. Routes and
  // fences hold lists of points, which is why the next two lines need an extra Add().
  plano->GetListaPC()->Add()->GetListaPontos()->SetLatitude(-23);
  plano->GetListaRotas()->Add()->GetListaPontos()->Add()->SetLongitude(-46);
  plano->GetListaCercas()->Add()->GetListaPontos()->Add()->SetLatitude(-22);
  veiculo->GetListaDispositivos()->Add()->SetNumeroSerie("123");

  auto copy = ct::TOperacoesClientes::Create();
  copy->Assign(source.get());
  // Has to run while both trees exist. Once the source is released, its addresses could no longer
  // be walked, and new objects could be given the same ones.
  ExpectNothingShared(*source, *copy);
  source.reset();

  EXPECT_EQ(copy->Descricao(), "operacao");
  ct::TTecnologiaOperacao* copied = copy->GetTecnologia();
  EXPECT_EQ(copied->Identificador(), "T1");
  ASSERT_EQ(copied->GetListaDispositivos()->GetCount(), 2);
  // Index 1 is the second type, built with t = 1, and its second command has k = 1. Reading the
  // last element of each list expects "C11" and "M11", which a copy made of first elements would
  // not give.
  ct::TTiposDispositivosOperacao* tipo = copied->GetListaDispositivos()->GetItems(1);
  EXPECT_EQ(tipo->Codigo(), 1);
  ASSERT_EQ(tipo->GetListaComandos()->GetCount(), 2);
  ct::TComandosOperacao* comando = tipo->GetListaComandos()->GetItems(1);
  EXPECT_EQ(comando->Identificador(), "C11");
  ASSERT_EQ(comando->GetListaDeParametros()->GetCount(), 1);
  EXPECT_EQ(comando->GetListaDeParametros()->GetItems(0)->Mascara(), "M11");
  ct::TVeiculosOperacao* veiculoCopiado = copy->GetListaVeiculos()->GetItems(0);
  EXPECT_EQ(veiculoCopiado->Placa(), "ABC1234");
  EXPECT_EQ(veiculoCopiado->GetPlanoViagem()->GetListaPC()->GetItems(0)->GetListaPontos()->Latitude(), -23);
  EXPECT_EQ(veiculoCopiado->GetPlanoViagem()->GetListaRotas()->GetItems(0)->GetListaPontos()->GetItems(0)->Longitude(),
            -46);
  EXPECT_EQ(veiculoCopiado->GetPlanoViagem()->GetListaCercas()->GetItems(0)->GetListaPontos()->GetItems(0)->Latitude(),
            -22);
  EXPECT_EQ(veiculoCopiado->GetListaDispositivos()->GetItems(0)->NumeroSerie(), "123");
}

// Copies a record whose list elements are themselves derived records with a list of their own. The
// distances 0 and 1.5 are exact in binary, so plain equality is enough for the comparison.
TEST(CentralRecordTest, ARoutedPointCopiesItsNeighboursAndTheirTracks) {
  auto source = ct::TmplPontoRoterizado::Create();
  source->SetChave(1);
  source->SetEnviarMapLink(true);
  for (int i = 0; i < 2; ++i) {
    ct::TmplPontosDistancia* vizinho = source->GetListaVizinhos()->Add();
    vizinho->SetCodigo(10 + i);
    vizinho->SetDistancia(1.5 * i);
    vizinho->SetOrigem(ct::TipoOrigemDistancia_Google);
    // Gives each position its own number: the second neighbour, i = 1, gets 100, 101 and 102. The
    // last one, 100 * 1 + 2 = 102, is what the copy is asked for at the end.
    for (int k = 0; k < 3; ++k) vizinho->GetHistorico()->Add()->SetLatitude(100 * i + k);
  }
  auto copy = ct::TmplPontoRoterizado::Create();
  copy->Assign(source.get());
  ExpectNothingShared(*source, *copy);
  source.reset();

  EXPECT_EQ(copy->Chave(), 1);
  EXPECT_TRUE(copy->EnviarMapLink());
  ASSERT_EQ(copy->GetListaVizinhos()->GetCount(), 2);
  ct::TmplPontosDistancia* vizinho = copy->GetListaVizinhos()->GetItems(1);
  // The element must keep its derived class through the copy. An element rebuilt as a plain
  // TmplPonto would have no distance, origin or track.
  EXPECT_EQ(&vizinho->GetClass(), &ct::TmplPontosDistancia::StaticClass());
  EXPECT_EQ(vizinho->Codigo(), 11);
  EXPECT_EQ(vizinho->Distancia(), 1.5);
  EXPECT_EQ(vizinho->Origem(), ct::TipoOrigemDistancia_Google);
  ASSERT_EQ(vizinho->GetHistorico()->GetCount(), 3);
  EXPECT_EQ(vizinho->GetHistorico()->GetItems(2)->Latitude(), 102);
}

TEST(CentralRecordTest, ACompanysSectorsCopyThroughThreeLevels) {
  auto source = ct::TSetoresEmpresa::Create();
  source->SetCodigoEmpresa(5);
  for (int i = 0; i < 2; ++i) {
    ct::TSetor* setor = source->GetSetores()->Add();
    setor->SetApelido("S" + std::to_string(i));
    // Status and vehicle are created by their getters on first use. The colour differs by sector,
    // 0xFF00 and 0xFF01, and so do the other texts, so the two elements cannot be confused after
    // the copy.
    setor->GetStatus()->SetCor(0xFF00 + i);
    setor->GetVeiculo()->SetPlaca("P" + std::to_string(i));
  }
  auto copy = ct::TSetoresEmpresa::Create();
  copy->Assign(source.get());
  ExpectNothingShared(*source, *copy);
  // Alters a nested value in the living source before releasing it. If the copy shared the status
  // record, its colour would read 0 at the end and not 0xFF01. The change follows the sharing
  // check, so that check still sees the source as it was copied.
  source->GetSetores()->GetItems(1)->GetStatus()->SetCor(0);
  source.reset();

  EXPECT_EQ(copy->CodigoEmpresa(), 5);
  ASSERT_EQ(copy->GetSetores()->GetCount(), 2);
  ct::TSetor* setor = copy->GetSetores()->GetItems(1);
  EXPECT_EQ(setor->Apelido(), "S1");
  EXPECT_EQ(setor->GetStatus()->Cor(), 0xFF01);
  EXPECT_EQ(setor->GetVeiculo()->Placa(), "P1");
}

}  // namespace
