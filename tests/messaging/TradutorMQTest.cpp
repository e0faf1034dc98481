/*
 * Checks the translation between contract objects and their JSON form in both directions, and the
 * building of whole message bodies. The writing tests fill a record or list, pass it to the writer
 * and compare the resulting text, so member order, quoting and default values all count. The
 * reading tests parse a JSON text and turn it into an object of a wanted class, or load it into a
 * list that already exists. Round trips join the two and compare the text written before with the
 * text written after. The last test compares two ways of building a body over every class it can
 * create from the class registry, which the fixture fills before the first test and all tests
 * share.
 */
#include "messaging/uTradutorMQ.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "contracts/central/Contract.h"
#include "contracts/device/Contract.h"
#include "contracts/sample/Contract.h"
#include "contracts/runtime/ClassRegistry.h"
#include "messaging/MensagemMQ.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"

namespace norvex {
namespace {

namespace device = contracts::device;
namespace sample = contracts::sample;
using contracts::ClassInfo;
using contracts::TROComplexType;

class Tradutor : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the first test of the suite, not before each test, so the
  // registrations are shared and a test must not depend on a registry of its own.
  static void SetUpTestSuite() {
    device::RegisterContract();
    sample::RegisterContract();
  }
};

// The wire form of one object, as the body builder writes it.
std::string ToJson(const TROComplexType& objeto, bool datasComoTexto = false) {
  // The parent is a list, so the object is appended without its name and at(0) is the bare object.
  // With an object as parent, "Objeto" would become a member name around it.
  json::Value pai = json::NewList();
  ObjetoROParaJSON("Objeto", objeto, pai, datasComoTexto);
  return json::Write(pai.at(0));
}

// A text that does not parse is reported as a non-fatal failure and gives a default value, since a
// fatal ASSERT cannot be used in a function that returns a value. The test then goes on with that
// default.
json::Value ParseOrFail(const std::string& text) {
  auto parsed = json::Parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(json::Value());
}

template <class T>
std::unique_ptr<T> FromJson(const std::string& text) {
  // The reader takes a pointer, so the parsed value needs a name that lives through the call. It
  // is gone when the function returns, and the caller goes on using only the record.
  const json::Value value = ParseOrFail(text);
  return JSONParaObjetoRO<T>(&value);
}

// As a day number this is 46370.6537268519: the fraction is 56482 seconds (15:41:22) divided by
// 86400. The expected texts below repeat that number, so they change together with this date.
const TDateTime kDataHora = EncodeDateTime(2026, 12, 14, 15, 41, 22, 0);

// ------------------------------------------------------------------ writing

TEST_F(Tradutor, RecordBecomesObjectInDeclarationOrder) {
  sample::TBase base;
  base.SetCodigo(7);
  base.SetAtivo(true);
  base.SetCor(sample::Cor_Azul);
  base.SetNome("ab");

  // Here the parent is an object, so the given name becomes the key. The fields that were not set
  // are written too, with their defaults, Boolean and enumeration values go out as quoted text,
  // and Cor_Azul becomes "2".
  json::Value pai = json::NewObject();
  ObjetoROParaJSON("Registro", base, pai, false);
  EXPECT_EQ(json::Write(pai),
            R"({"Registro":{"Codigo":7,"Grande":0,"Valor":0,"Quando":0,"Nome":"ab","Largo":"","Ativo":"True",)"
            R"("Cor":"2","Extra":"","Zona":{"Nome":"","Pontos":[]},"Zonas":[]}})");
}

// The eleven base fields come first, then Descricao, APAGADO and Codigo_Pai. Codigo appears once,
// at its place among the base fields, with the 3 set through the derived record.
TEST_F(Tradutor, DerivedRecordWritesAncestorFieldsFirstAndRedeclaredOnce) {
  sample::TFundo fundo;
  fundo.SetCodigo(3);
  fundo.SetDescricao("d");
  fundo.SetCodigo_Pai(9);
  EXPECT_EQ(ToJson(fundo),
            R"({"Codigo":3,"Grande":0,"Valor":0,"Quando":0,"Nome":"","Largo":"","Ativo":"False","Cor":"0",)"
            R"("Extra":"","Zona":{"Nome":"","Pontos":[]},"Zonas":[],"Descricao":"d","APAGADO":"","Codigo_Pai":9})");
}

TEST_F(Tradutor, FieldValues) {
  // Each case sets one field and looks at that member alone. Two dates show the rule for dates as
  // text: Quando stays a number even with the flag on, because its name does not hold DATA, while
  // a date inside a Variant becomes text with the day first.
  struct Case {
    const char* name;
    std::function<void(sample::TBase&)> set;
    bool datasComoTexto;
    std::string member;
    // This is JSON text, quotes and escapes included, so that "0" as a text and 0 as a number stay
    // different and a slash is expected as \/.
    std::string expected;
  } cases[] = {
      {"Int64", [](auto& b) { b.SetGrande(123456789012345); }, false, "Grande", "123456789012345"},
      {"negative Int64", [](auto& b) { b.SetGrande(-42); }, false, "Grande", "-42"},
      {"Double", [](auto& b) { b.SetValor(1.5); }, false, "Valor", "1.5"},
      {"date without DATA in its name", [](auto& b) { b.SetQuando(kDataHora); }, true, "Quando", "46370.6537268519"},
      {"wide text", [](auto& b) { b.SetLargo(u"Início"); }, false, "Largo", "\"In\xC3\xAD" "cio\""},
      {"Boolean False", [](auto& b) { b.SetAtivo(false); }, false, "Ativo", R"("False")"},
      {"first enumeration value", [](auto& b) { b.SetCor(sample::Cor_Vermelho); }, false, "Cor", R"("0")"},
      {"Variant Null", [](auto& b) { b.SetExtra(Variant::Null()); }, false, "Extra", R"("")"},
      {"Variant Integer", [](auto& b) { b.SetExtra(Variant(5)); }, false, "Extra", R"("5")"},
      {"Variant Boolean", [](auto& b) { b.SetExtra(Variant(true)); }, false, "Extra", R"("True")"},
      {"Variant date", [](auto& b) { b.SetExtra(Variant::FromDateTime(kDataHora)); }, true, "Extra",
       R"("14\/12\/26 15:41:22")"},
  };
  for (const auto& c : cases) {
    // A new record for each case keeps a value set by one case out of the next.
    sample::TBase base;
    c.set(base);
    const json::Value written = ParseOrFail(ToJson(base, c.datasComoTexto));
    EXPECT_EQ(json::Write(written.at(c.member)), c.expected) << c.name;
  }
}

TEST_F(Tradutor, DatesAsTextOnlyForNamesHoldingData) {
  device::TPontosBaixaRastreamento ponto;
  ponto.SetDataHora(kDataHora);
  // The divisor makes this a fraction of a day: 3.0 / 24 is 0.125, so .6537 becomes .7787 and
  // 15:41:22 becomes 18:41:22. With integers, 3 / 24 would be 0.
  ponto.SetDataHoraGMT(kDataHora + 3.0 / 24);
  ponto.SetTempoMovimento(0.5);
  struct Case {
    bool datasComoTexto;
    std::string dataHora, dataHoraGMT, tempoMovimento;
  } cases[] = {
      {true, R"("2026-12-14 15:41:22")", R"("2026-12-14 18:41:22")", "0.5"},
      {false, "46370.6537268519", "46370.7787268519", "0.5"},
  };
  // The same record is written twice and only the flag differs. TempoMovimento gives 0.5 both
  // times, since its name does not hold DATA.
  for (const auto& c : cases) {
    const json::Value written = ParseOrFail(ToJson(ponto, c.datasComoTexto));
    EXPECT_EQ(json::Write(written.at("DataHora")), c.dataHora);
    EXPECT_EQ(json::Write(written.at("DataHoraGMT")), c.dataHoraGMT);
    EXPECT_EQ(json::Write(written.at("TempoMovimento")), c.tempoMovimento);
  }
}

TEST_F(Tradutor, NestedListsOfTGMT) {
  device::TGMT gmt;
  auto* veiculo = gmt.GetListaVeiculos()->Add();
  veiculo->SetNumeroSerie("S1");
  veiculo->SetUsarGMTOperacao(true);
  veiculo->SetFusoHorarioOficial(-3);
  auto* empresa = gmt.GetListaEmpresas()->Add();
  empresa->SetCodigo(4);
  // The two passes give Fuso -2 with Latitude 10 and Fuso -3 with Latitude 11, so elements swapped
  // or attached to the wrong parent would show in the text.
  for (int i = 0; i < 2; ++i) {
    auto* fuso = empresa->GetFusos()->Add();
    fuso->SetFuso(-2 - i);
    auto* ponto = fuso->GetListaPontos()->Add();
    ponto->SetLatitude(10 + i);
  }
  const std::string expected =
      R"({"ListaVeiculos":[{"CodigoEmpresa":0,"FusoHorarioOficial":-3,"FusoHorarioVerao":0,)"
      R"("HorarioVeraoFimAVL":0,"HorarioVeraoInicioAVL":0,"NumeroSerie":"S1","UsarGMTOperacao":"True"}],)"
      R"("ListaEmpresas":[{"Codigo":4,"FusoDefault":0,"Fusos":[)"
      R"({"DataHoraInicio":0,"DataHoraFim":0,"Fuso":-2,"ListaPontos":[{"Latitude":10,"Longitude":0}]},)"
      R"({"DataHoraInicio":0,"DataHoraFim":0,"Fuso":-3,"ListaPontos":[{"Latitude":11,"Longitude":0}]}]}]})";
  EXPECT_EQ(ToJson(gmt), expected);

  // And back: the same record.
  const auto lido = FromJson<device::TGMT>(expected);
  // Records are compared through their written form. As the writer puts out defaults too, a field
  // lost in reading would change this text unless it held its default.
  EXPECT_EQ(ToJson(*lido), expected);
}

TEST_F(Tradutor, ListsOfValuesAndListsAsTopLevelObjects) {
  device::ListaEventosBaixaHistorico inteiros;
  inteiros.Add(1);
  inteiros.Add(-2);
  device::ListaString textos;
  textos.Add("a");
  textos.Add("b/c");
  device::ListaVariant variantes;
  variantes.Add(Variant(5));
  variantes.Add(Variant::Null());
  variantes.Add(Variant(true));
  // An unassigned Variant and a Null one both come out as an empty text, and 5 comes out as "5".
  // The written form therefore does not carry the type of a Variant.
  variantes.Add(Variant());

  json::Value pai = json::NewObject();
  ObjetoROParaJSON("Inteiros", inteiros, pai, false);
  ObjetoROParaJSON("Textos", textos, pai, false);
  ObjetoROParaJSON("Variantes", variantes, pai, false);
  EXPECT_EQ(json::Write(pai), R"({"Inteiros":[1,-2],"Textos":["a","b\/c"],"Variantes":["5","","True",""]})");
}

TEST_F(Tradutor, ListOfRecordsIntoAJsonList) {
  device::ListaComandoDispositivo comandos;
  comandos.Add()->SetCodigo(1);
  comandos.Add()->SetCodigo(2);
  json::Value lista = json::NewList();
  // ListaROParaJSON adds the elements straight to the given JSON list, so two records give a size
  // of 2 and not one inner list.
  ListaROParaJSON("Comandos", comandos, lista, false);
  ASSERT_EQ(lista.size(), 2u);
  EXPECT_EQ(lista[0].at("Codigo"), 1);
  EXPECT_EQ(lista[1].at("Codigo"), 2);
}

TEST_F(Tradutor, WritingFailures) {
  device::ListaComandoDispositivo comFuro;
  comFuro.Add();
  // Add made the slot and this empties it, leaving a list of one element that has no record to
  // write.
  comFuro.SetItems(0, nullptr);
  device::TUsuarioLogado usuario;
  json::Value texto = json::String("x");
  json::Value lista = json::NewList();

  EXPECT_THROW(ObjetoROParaJSON("Comandos", comFuro, lista, false), EInvalidOperation);
  // The failed call must leave the parent as it was, with no half-written list appended to it.
  EXPECT_TRUE(lista.empty());
  // A JSON text can hold neither members nor elements, so it cannot serve as a parent. The check
  // after this line confirms that it keeps its value.
  EXPECT_THROW(ObjetoROParaJSON("Usuario", usuario, texto, false), EInvalidCast);
  EXPECT_EQ(json::Write(texto), R"("x")");
}

// ------------------------------------------------------------------ reading

TEST_F(Tradutor, ReadingBackGivesTheSameRecord) {
  sample::TBase base;
  base.SetCodigo(7);
  base.SetGrande(-123456789012345);
  base.SetValor(0.25);
  base.SetQuando(kDataHora);
  base.SetNome("ab");
  base.SetLargo(u"Início");
  base.SetAtivo(true);
  base.SetCor(sample::Cor_Azul);
  base.SetExtra(Variant("v"));
  // The nested record and lists already exist inside the new record and are filled in place
  // through their getters.
  base.GetZona()->SetNome("z");
  base.GetZona()->GetPontos()->Add()->SetLatitude(-5);
  base.GetZonas()->Add()->SetNome("z1");

  const std::string text = ToJson(base);
  const auto lido = FromJson<sample::TBase>(text);
  ASSERT_TRUE(lido);
  EXPECT_EQ(lido->Codigo(), 7);
  EXPECT_EQ(lido->Ativo(), true);
  EXPECT_EQ(lido->Cor(), sample::Cor_Azul);
  EXPECT_EQ(lido->Largo(), u"Início");
  EXPECT_EQ(lido->Extra().Type(), VarType::String);
  // Writing again also covers what is not compared one by one above, such as the date, the nested
  // zone and the list of zones.
  EXPECT_EQ(ToJson(*lido), text);
}

TEST_F(Tradutor, DeviceRecordsRoundTrip) {
  device::TNovaPendenciaDispositivo pendencia;
  pendencia.SetCodigo(11);
  pendencia.SetDataHora_TimeOut(kDataHora);
  pendencia.SetNumeroSerie("ABC123");
  pendencia.SetParametros("p=1;q=\"2\"");

  device::TNotificacaoColetor notificacao;
  notificacao.SetStatus(device::StatusNotificacao_Informado);
  notificacao.SetMatricula("M");

  device::TPontosBaixaRastreamento ponto;
  ponto.SetHodometro(123456789012345);
  ponto.SetTemperatura(-1.25);
  ponto.GetPeso()->SetValor(2.5);
  ponto.GetRFIDs()->Add("R1");

  device::ParametroRetorno parametro;
  parametro.SetNome("N");
  parametro.SetValor(Variant("42"));

  const TROComplexType* objetos[] = {&pendencia, &notificacao, &ponto, &parametro};
  for (const TROComplexType* objeto : objetos) {
    const std::string text = ToJson(*objeto);
    const json::Value value = ParseOrFail(text);
    // The wanted class is known only at run time here, so it is passed as class information
    // instead of a template argument.
    const auto lido = JSONParaObjetoRO(&value, objeto->GetClass());
    ASSERT_TRUE(lido);
    // Comparing addresses checks for the very same class, which a comparison of names would not
    // prove.
    EXPECT_EQ(&lido->GetClass(), &objeto->GetClass());
    EXPECT_EQ(ToJson(*lido), text) << objeto->ClassName();
  }
  // The round trip would also pass if both directions agreed on another form, so the written form
  // of an enumeration is checked on its own.
  EXPECT_NE(ToJson(notificacao).find(R"("Status":"2")"), std::string::npos);
}

// No device type has a wide text; a central record does. Its characters
// outside Windows-1252 travel as UTF-8 both ways.
TEST_F(Tradutor, WideTextsKeepEveryCharacter) {
  contracts::central::TUsuarios_Formularios formulario;
  formulario.SetCodigo_Usuario(4);
  formulario.SetNome_Formulario("In\xED" "cio");  // Windows-1252, through the code page
  formulario.SetDescricao_Campos(u"A\u20AC\u03A9");
  // The first character lies outside the 16-bit range and takes two UTF-16 units, yet it must be
  // written as one four-byte UTF-8 sequence, F0 9F 98 80, and not as two of three bytes.
  formulario.SetTamanho_Campos(u"\U0001F600 \u4E2D");
  const std::string text = ToJson(formulario);
  EXPECT_EQ(text,
            "{\"Codigo_Usuario\":4,\"Nome_Formulario\":\"In\xC3\xAD" "cio\",\"Descricao_Campos\":\"A\xE2\x82\xAC\xCE\xA9\","
            "\"Tamanho_Campos\":\"\xF0\x9F\x98\x80 \xE4\xB8\xAD\"}");

  const auto lido = FromJson<contracts::central::TUsuarios_Formularios>(text);
  ASSERT_TRUE(lido);
  EXPECT_EQ(lido->Descricao_Campos(), u"A\u20AC\u03A9");
  EXPECT_EQ(lido->Tamanho_Campos(), u"\U0001F600 \u4E2D");
  // The narrow text returns to its single byte: ED was written as the UTF-8 pair C3 AD and is read
  // back as ED.
  EXPECT_EQ(lido->Nome_Formulario(), "In\xED" "cio");
  // A wide text sent by a peer in modified UTF-8 or CESU-8 is read as well.
  const auto cesu = FromJson<contracts::central::TUsuarios_Formularios>(
      "{\"Descricao_Campos\":\"\xED\xA0\xBD\xED\xB8\x80\xC0\x80\\u03a9\"}");
  ASSERT_TRUE(cesu);
  // The length 4 is needed because the literal has a zero in it, where a constructor without a
  // length would stop. The units are D83D from ED A0 BD, DE00 from ED B8 80, zero from C0 80, and
  // 03A9 from the JSON escape.
  EXPECT_EQ(cesu->Descricao_Campos(), std::u16string(u"\U0001F600\0\u03A9", 4));

  // A Variant holding a wide text keeps its characters too.
  sample::TBase base;
  base.SetExtra(Variant::FromWide(u"\u03A9"));
  EXPECT_EQ(json::Write(ParseOrFail(ToJson(base)).at("Extra")), "\"\xCE\xA9\"");
}

TEST_F(Tradutor, EnumerationAndBooleanTexts) {
  // Whole numbers are taken as the ordinal, and true or false in any letter case as 1 or 0. A
  // fraction is not truncated but tested against zero: "0.5" gives ordinal 1, "-2.5" gives True
  // and "0.0" gives 0. Other texts, the name of a value such as "azul" among them, give 0, as an
  // absent member does.
  struct Case {
    const char* json;
    sample::TCor cor;
    bool ativo;
  } cases[] = {
      {R"({"Cor":"2","Ativo":"True"})", sample::Cor_Azul, true},
      {R"({"Cor":"1","Ativo":"1"})", sample::Cor_Verde, true},
      {R"({"Cor":"true","Ativo":"tRUE"})", sample::Cor_Verde, true},
      {R"({"Cor":"False","Ativo":"FALSE"})", sample::Cor_Vermelho, false},
      {R"({"Cor":"0.5","Ativo":"-2.5"})", sample::Cor_Verde, true},
      {R"({"Cor":"0.0","Ativo":"0"})", sample::Cor_Vermelho, false},
      {R"({"Cor":"azul","Ativo":"sim"})", sample::Cor_Vermelho, false},
      {R"({"Cor":"","Ativo":""})", sample::Cor_Vermelho, false},
      {R"({})", sample::Cor_Vermelho, false},
  };
  for (const auto& c : cases) {
    const auto lido = FromJson<sample::TBase>(c.json);
    ASSERT_TRUE(lido) << c.json;
    EXPECT_EQ(lido->Cor(), c.cor) << c.json;
    EXPECT_EQ(lido->Ativo(), c.ativo) << c.json;
  }
}

TEST_F(Tradutor, AbsentAndCaseDifferentMembersReadAsDefaults) {
  // Member names must match in letter case, so codigo, NOME and zona count as unknown. Unknown
  // members are passed over without an error, whatever they hold.
  const auto lido = FromJson<sample::TBase>(R"({"codigo":5,"NOME":"x","zona":{"Nome":"z"},"Desconhecido":[1]})");
  ASSERT_TRUE(lido);
  EXPECT_EQ(lido->Codigo(), 0);
  EXPECT_EQ(lido->Nome(), "");
  EXPECT_EQ(lido->Extra().Type(), VarType::String);  // an empty text, not unassigned
  EXPECT_EQ(lido->Extra().AsString(), "");
  EXPECT_EQ(lido->GetZona()->Nome(), "");
  EXPECT_EQ(lido->GetZonas()->GetCount(), 0);
}

TEST_F(Tradutor, AbsentNestedMembersLeaveNestedObjectsAsTheyAre) {
  // Inside a list element: the zone's list of points is absent, and an empty
  // JSON list leaves a list unchanged.
  const auto lido = FromJson<sample::TBase>(R"({"Zona":{"Nome":"z","Pontos":[]},"Zonas":[{"Nome":"a"}]})");
  ASSERT_TRUE(lido);
  EXPECT_EQ(lido->GetZona()->Nome(), "z");
  EXPECT_EQ(lido->GetZona()->GetPontos()->GetCount(), 0);
  ASSERT_EQ(lido->GetZonas()->GetCount(), 1);
  EXPECT_EQ(lido->GetZonas()->GetItems(0)->Nome(), "a");
  EXPECT_EQ(lido->GetZonas()->GetItems(0)->GetPontos()->GetCount(), 0);

  // The lists of a record exist even when the JSON has no member for them, so they can be used
  // without a null check.
  const auto gmt = FromJson<device::TGMT>("{}");
  ASSERT_TRUE(gmt);
  EXPECT_EQ(gmt->GetListaVeiculos()->GetCount(), 0);
  EXPECT_EQ(gmt->GetListaEmpresas()->GetCount(), 0);
}

TEST_F(Tradutor, ReadingErrors) {
  // A JSON value of the wrong type gives EInvalidCast; one of the right type that is out of range
  // gives EConvertError. For example, 2147483648 is one above the largest 32-bit integer, and "3"
  // is one past Cor_Azul, which is 2.
  struct Case {
    const char* json;
    const char* expectedClass;
  } cases[] = {
      {R"({"Ativo":true})", "EInvalidCast"},
      {R"({"Codigo":"5"})", "EInvalidCast"},
      {R"({"Nome":5})", "EInvalidCast"},
      {R"({"Valor":null})", "EInvalidCast"},
      {R"({"Grande":"1"})", "EInvalidCast"},
      {R"({"Extra":1})", "EInvalidCast"},
      {R"({"Largo":false})", "EInvalidCast"},
      {R"({"Zona":[]})", "EInvalidCast"},
      {R"({"Zona":null})", "EInvalidCast"},
      {R"({"Zonas":{}})", "EInvalidCast"},
      {R"({"Zonas":[{"Nome":1}]})", "EInvalidCast"},
      {R"({"Zonas":[5]})", "EInvalidCast"},
      {R"([{"Codigo":1}])", "EInvalidCast"},
      {R"({"Codigo":2147483648})", "EConvertError"},
      {R"({"Codigo":-2147483649})", "EConvertError"},
      {R"({"Cor":"3"})", "EConvertError"},
      {R"({"Ativo":"2"})", "EConvertError"},
      {R"({"Cor":"-1"})", "EConvertError"},
  };
  for (const auto& c : cases) {
    // Parsing stays outside the try block, so that only an error of the translation itself is
    // compared with the expected class.
    const json::Value value = ParseOrFail(c.json);
    try {
      JSONParaObjetoRO(&value, sample::TBase::StaticClass());
      ADD_FAILURE() << c.json << " read without an error";
    } catch (const Exception& e) {
      // The name has to match exactly, whereas a catch by type would also accept a derived
      // exception. It also lets the table hold the expected class as plain text.
      EXPECT_STREQ(e.ClassName(), c.expectedClass) << c.json << ": " << e.Message();
    }
  }
}

TEST_F(Tradutor, IntegersAreTruncatedTowardZero) {
  // The range applies to the truncated number: 2147483647.5 lies above the largest integer but is
  // cut to 2147483647 and accepted.
  struct Case {
    const char* json;
    int32_t codigo;
  } cases[] = {
      {R"({"Codigo":2.9})", 2},
      {R"({"Codigo":-2.9})", -2},
      {R"({"Codigo":2147483647.5})", 2147483647},
      {R"({"Codigo":-2147483648})", std::numeric_limits<int32_t>::min()},
  };
  for (const auto& c : cases) {
    const auto lido = FromJson<sample::TBase>(c.json);
    ASSERT_TRUE(lido);
    EXPECT_EQ(lido->Codigo(), c.codigo) << c.json;
  }
}

TEST_F(Tradutor, NothingGivesNothing) {
  // A null pointer gives a null record and no error, unlike an empty JSON object, which gives a
  // record with defaults.
  EXPECT_EQ(JSONParaObjetoRO(nullptr, device::TGMT::StaticClass()), nullptr);
}

// A class that bears the name of a registered class of another lineage.
class TPontoAlheio : public contracts::ContractSubclass<TPontoAlheio, sample::TItem, "TPonto"> {};

TEST_F(Tradutor, RegisteredClassOfTheNameMustBeOfTheWantedClass) {
  const json::Value value = ParseOrFail("{}");
  // The name "TPonto" leads to the registered class, which is not a TPontoAlheio, so the reading
  // must refuse it. The JSON object is empty, so no member can be the cause of the error.
  EXPECT_THROW(JSONParaObjetoRO(&value, TPontoAlheio::StaticClass()), EInvalidCast);
}

TEST_F(Tradutor, ThreeRecordsIntoAListOfFiveLeaveThree) {
  device::Lista_AlarmesV2 alarmes;
  // The old elements hold 100 to 104, values that the JSON does not use, so an element left over
  // from before would be noticed.
  for (int i = 0; i < 5; ++i) alarmes.Add()->SetEvento(100 + i);
  const json::Value value =
      ParseOrFail(R"([{"Evento":1,"Informacoes_Dinamicas":["a","b"]},{"Evento":2},{"Evento":3,"Motorista":"M"}])");
  JSONParaListaRO(value, alarmes);
  ASSERT_EQ(alarmes.GetCount(), 3);
  EXPECT_EQ(alarmes.GetItems(0)->Evento(), 1);
  EXPECT_EQ(alarmes.GetItems(0)->GetInformacoes_Dinamicas()->GetCount(), 2);
  EXPECT_EQ(alarmes.GetItems(1)->Evento(), 2);
  // The second record has no such member, and its list must stay empty instead of taking the two
  // texts of the record before it.
  EXPECT_EQ(alarmes.GetItems(1)->GetInformacoes_Dinamicas()->GetCount(), 0);
  EXPECT_EQ(alarmes.GetItems(2)->Motorista(), "M");
}

TEST_F(Tradutor, ListsOfValuesRead) {
  const json::Value value = ParseOrFail(R"({"Inteiros":[1,"2",-3],"Textos":["a",5,1.5,true],)"
                                        R"("Variantes":["a",5,true,null]})");
  device::ListaEventosBaixaHistorico inteiros;
  JSONParaListaRO(value.at("Inteiros"), inteiros);
  // Elements are read less strictly than fields: the text "2" is accepted in a list of integers,
  // while a text for the Integer field Codigo gives EInvalidCast. In the same way, a list of texts
  // takes numbers and Booleans and turns them into text.
  ASSERT_EQ(inteiros.GetCount(), 3);
  EXPECT_EQ(inteiros.GetItems(1), 2);
  EXPECT_EQ(inteiros.GetItems(2), -3);

  device::ListaString textos;
  JSONParaListaRO(value.at("Textos"), textos);
  ASSERT_EQ(textos.GetCount(), 4);
  EXPECT_EQ(textos.GetItems(1), "5");
  EXPECT_EQ(textos.GetItems(2), "1.5");
  EXPECT_EQ(textos.GetItems(3), "True");

  device::ListaVariant variantes;
  JSONParaListaRO(value.at("Variantes"), variantes);
  ASSERT_EQ(variantes.GetCount(), 4);
  // Reading keeps the JSON type of each element in its Variant, although writing a list of
  // Variants turns them into text.
  EXPECT_EQ(variantes.GetItems(0).Type(), VarType::String);
  EXPECT_EQ(variantes.GetItems(1).AsInteger(), 5);
  EXPECT_EQ(variantes.GetItems(2).Type(), VarType::Boolean);
  EXPECT_TRUE(variantes.GetItems(3).IsNull());

  // Values that Variant equality calls equal to a new, empty element.
  const json::Value zeros = ParseOrFail(R"([0,false,""])");
  device::ListaVariant valores;
  JSONParaListaRO(zeros, valores);
  ASSERT_EQ(valores.GetCount(), 3);
  // The types are checked because an element left unassigned would still compare equal to 0, False
  // or an empty text, and a comparison of values would not show that it was never stored.
  EXPECT_EQ(valores.GetItems(0).Type(), VarType::Int64);
  EXPECT_EQ(valores.GetItems(0).AsInteger(), 0);
  EXPECT_EQ(valores.GetItems(1).Type(), VarType::Boolean);
  EXPECT_EQ(valores.GetItems(2).Type(), VarType::String);
}

TEST_F(Tradutor, ABadElementKeepsTheElementsReadBeforeIt) {
  struct Case {
    const char* name;
    const contracts::ClassInfo& classe;
    const char* json;
    // This counts the elements before the bad one, which is itself not kept: in [1,2,3e10] the
    // third exceeds 32 bits and 2 remain. Good elements after the bad one are not read.
    int kept;
  } cases[] = {
      {"records", device::ListaComandoDispositivo::StaticClass(),
       R"([{"Codigo":1},{"Codigo":2},{"Codigo":"x"},{"Codigo":4}])", 2},
      {"first record", device::ListaComandoDispositivo::StaticClass(), R"([{"Codigo":true},{"Codigo":2}])", 0},
      {"record not an object", device::ListaNovasPendenciasDispositivos::StaticClass(), R"([{"Codigo":1},7])", 1},
      {"Integer", device::ListaEventosBaixaHistorico::StaticClass(), R"([1,"x",3])", 1},
      {"Integer out of range", device::ListaEventosBaixaHistorico::StaticClass(), R"([1,2,3e10])", 2},
      {"text", device::ListaString::StaticClass(), R"(["a",{},"c"])", 1},
      {"not a list", device::ListaComandoDispositivo::StaticClass(), R"({"Codigo":1})", 0},
  };
  for (const auto& c : cases) {
    const json::Value value = ParseOrFail(c.json);
    // At the top level the reading never fails ...
    std::unique_ptr<TROComplexType> lido;
    // This holds for a list as the wanted class. For a record, as ReadingErrors shows, the error
    // comes out, even when it lies in a nested list.
    EXPECT_NO_THROW(lido = JSONParaObjetoRO(&value, c.classe)) << c.name;
    ASSERT_TRUE(lido) << c.name;
    // The cast has no check at run time, so each class in the table must be a list class.
    auto& lista = static_cast<contracts::TROArray&>(*lido);
    EXPECT_EQ(lista.GetCount(), c.kept) << c.name;

    // ... and read directly, the error comes out with the same list left.
    auto direta = c.classe.Create();
    auto& listaDireta = static_cast<contracts::TROArray&>(*direta);
    // The kind of error varies from case to case, a wrong type in one and a number out of range in
    // another, so any exception is accepted here.
    EXPECT_ANY_THROW(JSONParaListaRO(value, listaDireta)) << c.name;
    EXPECT_EQ(listaDireta.GetCount(), c.kept) << c.name;
  }

  const json::Value value = ParseOrFail(R"([{"Codigo":1,"Parametros":"p"},{"Codigo":"x"}])");
  const auto comandos = JSONParaObjetoRO<device::ListaComandoDispositivo>(&value);
  ASSERT_EQ(comandos->GetCount(), 1);
  EXPECT_EQ(comandos->GetItems(0)->Codigo(), 1);
  EXPECT_EQ(comandos->GetItems(0)->Parametros(), "p");
}

TEST_F(Tradutor, EveryByteValueSurvivesATextField) {
  std::string bytes;
  // The counter is an int because a char could not reach 256 to end the loop. The bytes include
  // zero, quotes, control characters and those that Windows-1252 leaves undefined.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  device::TNovaPendenciaDispositivo pendencia;
  pendencia.SetParametros(bytes);

  const auto lido = FromJson<device::TNovaPendenciaDispositivo>(ToJson(pendencia));
  ASSERT_TRUE(lido);
  EXPECT_EQ(lido->Parametros(), bytes);
}

// Every field of `objeto` set from `semente`: negative, fractional and
// large numbers, texts with the characters the writer escapes and bytes
// beyond ASCII, each Variant type the translation writes; nested records and
// lists filled two levels deep, with a record slot left empty at the third.
void Preencher(TROComplexType& objeto, int semente, int profundidade) {
  // The indexes below use the lengths of these three tables, 7, 5 and 3, as plain numbers, so a
  // longer or shorter table needs its modulus changed too. The seed must not be negative, or an
  // index would be.
  static const double kDoubles[] = {0.0, 1.5, -2.25e-7, 46370.6537268519, 2958465.5, -123456.789, 0.0001};
  static const char* const kTextos[] = {"", "a\"b/c\\d", "linha\r\nnova\t\x01", "Esta\xE7\xE3o \x80\x81\x9D", "x"};
  static const char16_t* const kLargos[] = {u"", u"In\u00EDcio \u20AC\u03A9", u"\"/\\"};
  const ClassInfo& classe = objeto.GetClass();
  if (classe.IsList()) {
    // Lists stop here and nested fields stop at depth 3 below, which bounds the recursion even for
    // a class that can contain itself.
    if (profundidade > 2) return;
    auto& lista = static_cast<contracts::TROArray&>(objeto);
    switch (classe.ItemType()->kind) {
      case contracts::ItemKind::Integer:
        for (int i = 0; i < 3; ++i) static_cast<contracts::TROIntegerArray&>(lista).Add(semente * 31 - i * 100000);
        break;
      case contracts::ItemKind::Text:
        for (int i = 0; i < 3; ++i) static_cast<contracts::TROTextArray&>(lista).Add(kTextos[(semente + i) % 5]);
        break;
      case contracts::ItemKind::Variant: {
        auto& valores = static_cast<contracts::TROVariantArray&>(lista);
        valores.Add(Variant(semente));
        valores.Add(Variant(kTextos[semente % 5]));
        valores.Add(Variant::FromWide(kLargos[semente % 3]));
        valores.Add(Variant::Null());
        break;
      }
      case contracts::ItemKind::Record:
        // Neighbouring elements get different seeds, so a writer that mixed them up or repeated
        // one would give a different text.
        for (int i = 0; i < 2; ++i) Preencher(*static_cast<contracts::TROObjectArray&>(lista).Add(), semente + i, profundidade + 1);
        break;
    }
    return;
  }
  int n = semente;
  for (const contracts::FieldInfo* campo : classe.Fields()) {
    // Counting up for each field gives fields of the same kind different values. With seed 5 the
    // first field has n = 6: an Integer gets 6 * 7919 - 40000 = 7514, while n = 5 would give -405.
    ++n;
    switch (campo->kind) {
      case contracts::FieldKind::Integer:
        campo->SetInteger(objeto, n * 7919 - 40000);
        break;
      case contracts::FieldKind::Int64:
        // The factor runs through -1, 0 and 1, so the large number occurs with both signs and as
        // zero.
        campo->SetInt64(objeto, int64_t{123456789012345} * (n % 3 - 1));
        break;
      case contracts::FieldKind::Double:
      case contracts::FieldKind::DateTime:
        campo->SetDouble(objeto, kDoubles[n % 7]);
        break;
      case contracts::FieldKind::Boolean:
        campo->SetBoolean(objeto, n % 2 == 0);
        break;
      case contracts::FieldKind::Enumeration:
        // The remainder by the number of values keeps the ordinal inside the enumeration.
        campo->SetOrdinal(objeto, static_cast<uint8_t>(n % static_cast<int>(campo->enumInfo->values.size())));
        break;
      case contracts::FieldKind::Text:
        campo->SetText(objeto, kTextos[n % 5]);
        break;
      case contracts::FieldKind::WideText:
        campo->SetWideText(objeto, kLargos[n % 3]);
        break;
      case contracts::FieldKind::Variant: {
        const Variant valores[] = {Variant(n), Variant(kTextos[n % 5]), Variant::FromWide(kLargos[n % 3]), Variant::Null(),
                                   Variant(1.25 * n)};
        campo->SetVariant(objeto, valores[n % 5]);
        break;
      }
      case contracts::FieldKind::Record:
      case contracts::FieldKind::List:
        if (profundidade < 3) Preencher(campo->GetNested(objeto), n, profundidade + 1);
        break;
    }
  }
}

// The body written straight as text equals, byte for byte, the body built
// as a JSON tree and then written: for every registered class, filled and
// at its defaults, with dates as numbers and as text, beside named values.
TEST_F(Tradutor, TheBodyWrittenAsTextEqualsTheTreeForEveryClass) {
  int comparados = 0;
  for (const ClassInfo* classe : contracts::RegisteredROClasses()) {
    // A class of Subclass origin without fields that is not a list has nothing to fill, so it is
    // left out of the count as well.
    if (classe->Origin() == contracts::ClassOrigin::Subclass && classe->Fields().empty() && !classe->IsList()) continue;
    std::unique_ptr<TROComplexType> vazio, cheio;
    try {
      vazio = classe->Create();
      cheio = classe->Create();
    } catch (const EInvalidOperation&) {
      continue;  // the base classes
    }
    // Adds the class name to each failure reported in this pass of the loop; without it, a
    // difference could not be tied to a class.
    SCOPED_TRACE(std::string(classe->Name()));
    // The length of the name serves as the seed: it varies between classes but is the same on
    // every run, so a failure can be repeated.
    Preencher(*cheio, static_cast<int>(classe->Name().size()), 0);
    for (bool datas : {false, true}) {
      // Names and values are paired by position and must stay equal in number. DataHora holds DATA
      // and carries a date, so the flag matters for the named values too.
      const std::vector<std::string> nomes = {"Codigo", "DataHora", "Texto", "Nada", "Sim"};
      const std::vector<Variant> valores = {Variant(7), Variant::FromDateTime(46370.6537268519), Variant("a/\xE9"),
                                            Variant(), Variant(true)};
      const std::vector<std::string> nomesObjetos = {"Vazio", "Cheio"};
      // These are plain pointers; vazio and cheio keep ownership and outlive both calls.
      const std::vector<const TROComplexType*> objetos = {vazio.get(), cheio.get()};
      EXPECT_EQ(MontarMensagem(nomes, valores, nomesObjetos, objetos, datas),
                MontarMensagemArvore(nomes, valores, nomesObjetos, objetos, datas));
    }
    ++comparados;
  }
  // Guards against a loop that compared little or nothing, which would otherwise pass if the
  // registry were empty or most classes were skipped.
  EXPECT_GT(comparados, 50);
  // A name given twice: one member, the later value in the earlier place.
  const auto repetido = MontarMensagem({"A", "B", "A"}, {Variant(1), Variant(2), Variant(3)}, {}, {}, false);
  EXPECT_EQ(repetido, R"({"A":3,"B":2})");
}

}  // namespace
}  // namespace norvex
