// The device contract's records one by one: every record's field table
// against the fields the services exchange, the name order of the stream,
// the defaults of the commands the server handles, and the nested objects of
// the records it builds and copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "DeviceContractFixture.h"
#include "contracts/device/Contract.h"

namespace norvex::contracts {
namespace {

// Checks the metadata of the device records against a table written out by hand, then builds a few
// of them to check defaults, nested objects and copying. ParseFields turns each row's text into
// expected fields, and the first test compares these with the class that FindROClass gives for the
// row's name. The second test holds the table and the class registry to the same set of names, so
// a record missing from either one fails there. The remaining tests cover what the table can't
// express: the sorted field order, the values of a new object, and nested objects that appear when
// first read. The tests share only the constant table and two helper functions, so they can run in
// any order.
class DeviceRecordTest : public test::DeviceContractFixture {};

// Every record of the contract with its fields in declaration order, each
// as "Name type": Integer, Int64, Double, TDateTime, text, Boolean, Variant,
// "list X", "record X" or "enumeration X".
struct RecordFields {
  // The contract's own spelling, capitals included. Lookup ignores case, so the spelling is
  // compared with the class's Name() separately.
  std::string_view record;
  // One string per record, with items separated by a comma and one space, and the name separated
  // from its type by one space. ParseFields splits on exactly these, so a different separator
  // changes what it reads.
  std::string_view fields;
};

// The order of the rows has no effect, but the order inside a row is checked. Long rows are
// adjacent literals that the compiler joins, so each piece but the last has to end in a comma and
// a space. Without them "CodigoDispositivo_Mobile Integer" and "Codigo_Repositorio Integer" would
// join into one item with the unknown type word "IntegerCodigo_Repositorio". A field added to the
// contract needs its item here at the same position, and a new record needs a row and a higher
// total in the test that counts them.
const RecordFields kRecordFields[] = {
    {"TMobile", "CabecalhoPacote Integer, CodigoCliente text, CodigoDispositivo_Mobile Integer, "
     "Codigo_Repositorio Integer, Codigo_Setor text, Consumo_Absoluto Integer, CRC Integer, "
     "DataHora TDateTime, DataHoraGMT TDateTime, Hodometro Int64, Horimetro Integer, IDBaixa Integer, "
     "IDCampo text, IDFuncao text, IDPacote Integer, Latitude Integer, "
     "ListaCampos list ListaMobileCampos, Longitude Integer, Matricula text, NumeroSerieAVL text, "
     "NumeroSerieMobile text, Senha text, SeqTabelaDinamica Integer, Sessao text, TempoSLA Integer, "
     "VersaoArvore text"},
    {"TMobileCampos", "IdCampo text, ValorCampo text, IdValorValido text, Status Integer"},
    {"TPontoPeriodico", "CodigoAVL Integer, CodigoUltimoPeriodico Integer, CodigoVeiculo Integer, "
     "DataHora TDateTime, DataHoraGMT TDateTime, Direcao Integer, Hodometro Double, "
     "HodometroSobra Integer, Horimetro Integer, Identificador text, InserirPeriodico text, "
     "Latitude Integer, Logradouro text, Longitude Integer, NumeroSerie text, Observacao text, "
     "Parado text, Placa text, SinalCelular Integer, SinalGPS Integer, Tipo text, "
     "Velocidade Integer"},
    {"TComandoDispositivo", "Codigo Integer, CodigoAVL Integer, CodigoComando Integer, CodigoDispositivo Integer, "
     "CodigoUsuario Integer, CodigoVeiculo Integer, AguardarReconexao text, "
     "DataHoraTimeOut TDateTime, Descricao text, IdentificadorComando text, "
     "IdentificadorDispositivo text, IdentificadorTecnologia text, InformacaoAdicional text, "
     "Mensagem text, NumeroSerie text, PacoteDados text, Parametros text, "
     "RespostaComando text, Resultado text, Status text, TunelOrigem text"},
    {"TStatusComando", "Codigo Integer, CodigoDispositivo Integer, Status text, Resultado text, Pacote text, "
     "Aviso text, ListaPontos list ListaPontosStatus, NumeroSerie text, "
     "IdentificadorDispositivo text, IdentificadorTecnologia text"},
    {"TPontoStatus", "Codigo Integer, Latitude Integer, Longitude Integer, DataHora TDateTime, Velocidade Integer, "
     "SinalGPS Integer, SinalCelular Integer"},
    {"TOperacaoFaixas", "CodigoOperacao Integer, ListaGiro list ListaFaixaGiro, ListaHorario list ListaFaixaHorario, "
     "ListaVelocidade list ListaFaixaVelocidade"},
    {"TFaixaGiro", "Codigo Integer, Descricao text, Minimo Integer, Maximo Integer"},
    {"TFaixaHorario", "Codigo Integer, Descricao text, Minimo TDateTime, Maximo TDateTime"},
    {"TFaixaVelocidade", "Codigo Integer, Descricao text, Minimo Integer, Maximo Integer"},
    {"TNovoEstatistico", "CodigoVeiculo Integer, CodigoDispositivo Integer, CodigoOperacao Integer, "
     "DataHoraFechamento TDateTime"},
    {"TNotificacaoColetor", "Codigo Integer, CodigoCampo Integer, CodigoDispositivo Integer, CodigoFuncao Integer, "
     "CodigoMobile Integer, CodigoOS text, CodigoTR Integer, CodigoValorValido Integer, "
     "CodigoVeiculo Integer, DataHora TDateTime, DataHoraAgendamento TDateTime, "
     "DataHoraGMT TDateTime, Latitude Integer, Longitude Integer, Matricula text, "
     "SerieMobile text, Setor text, Status enumeration StatusNotificacao, TempoSLA TDateTime, "
     "TipoFuncao Integer, Valor text"},
    {"TVeiculosAtualizarCG", "CodigoVeiculo Integer, CodigoGrupoCGVeiculo Integer, CodigoDispositivo Integer, "
     "CodigoTipoDispositivo Integer, NumeroSerie text, NovoCRC text, "
     "IdentificadorDispositivo text"},
    {"TItemReplicacao", "CODIGO Integer, CODIGO_VEICULO Integer, CODIGO_OPERACAO Integer, DATA_HORA_INI TDateTime, "
     "DATA_HORA_FIM TDateTime, DATA_HORA_ULTIMA_ATUALIZACAO TDateTime, "
     "CODIGO_LINHA_TABELA Integer, CODIGO_ORIGEM Integer, APAGADO text, "
     "DATAHORA_ULTIMO_UPDATE TDateTime, INSTANCIA_EXECUCAO_FCV text"},
    {"TUsuarioLogado", "CodigoUsuario Integer, NomeUsuario text, NomeEmpresa text"},
    {"TLocalizacaoAVLS", "Antena_Cortada Boolean, Bateria_Fraca Boolean, Celular_Fraco Boolean, Corte_GPS Integer, "
     "CRC_Veiculo Integer, DataHora TDateTime, DataHoraGMT TDateTime, Direcao Integer, "
     "Falha_Chip Boolean, Freio_Estacionamento Boolean, Hodometro Integer, Horimetro Integer, "
     "Latitude Integer, Longitude Integer, Parado Boolean, Reset_AVL Boolean, Reset_GPS Boolean, "
     "Sem_Giro Boolean, Sem_Ignicao Boolean, Sem_Leitura_Freio_Pedal Boolean, "
     "Sem_Tacografo Boolean, SinalGPS Integer, Tipo text, Veiculo_Utilizado Boolean, "
     "Velocidade Integer"},
    {"TNovaPendenciaDispositivo", "Codigo Integer, CodigoAVLS Integer, CodigoDispositivo Integer, "
     "CodigoUsuario Integer, DataHora_TimeOut TDateTime, IdentificadorComando text, "
     "IdentificadorDispositivo text, IdentificadorTecnologia text, "
     "InformacaoAdicional text, NumeroSerie text, Parametros text, TunelOrigem text"},
    {"TPontosBaixaRastreamento", "AberturaPorta text, Chuva text, Codigo Integer, Consumo text, DataHora TDateTime, "
     "DataHoraGMT TDateTime, Eventos list ListaEventosBaixaHistorico, "
     "FechamentoPorta text, Frenagem Integer, GiroMotor Integer, Hodometro Int64, "
     "HodometroSobra Integer, Horimetro Integer, Ignicao text, Latitude Integer, "
     "Longitude Integer, Parado text, Peso record TPeso, RFIDs list ListaRFID, "
     "SensoresTemperatura list ListaSensoresTemperaturaHistorico, SinalCelular Integer, "
     "SinalGPS Integer, Temperatura Double, TempoMovimento TDateTime, Trena Integer, "
     "Velocidade Integer"},
    {"TVeiculoBaixaHistorico", "Calibracao_FatorCalibragem Double, Calibracao_Hodometro Integer, "
     "Calibracao_HodometroCalibrado text, Calibracao_PulsosAcumulados Integer, "
     "CgVeiculoCrc Integer, CgVeiculoCrc_Mobile Integer, Chave_Estrangeira text, "
     "CodigoDispositivo Integer, CodigoGrupoCgVeiculo Integer, CodigoOperacao Integer, "
     "CodigoTipoDispositivo Integer, CodigoVeiculo Integer, "
     "ConsumoAbsolutoAnterior Integer, DataHoraBaixaHistorico TDateTime, "
     "DataHoraBaixaHistoricoCan TDateTime, DataHora_UltimaInconformidade TDateTime, "
     "Empresa text, EmpresaOperacaoTempoReal text, EstatisticoParcial text, "
     "Hodometro Integer, HodometroAnterior Integer, HodometroAnteriorSobra Integer, "
     "HodometroSobra Integer, Horimetro Integer, IdentificadorTipoDispositivo text, "
     "Identificador_Veiculo text, IDPacote Integer, IDPacoteCan Integer, Latitude Integer, "
     "Ignicao Boolean, Longitude Integer, NumeroSerie text, NumeroSerieKEYB text, "
     "Placa text, SequencialMacro Integer, SessaoMacro text, "
     "UltimoPeriodicoConhecido record TLocalizacaoAVLS, VeiculoOperacaoTempoReal text, "
     "VersaoFW text, VersaoHW text, Versao_FW_KEY text"},
    {"TAcumularBaixaHistorico", "Buffer text, PacoteAtual Integer, PacoteTotal Integer, Sequencial Integer"},
    {"TEstatisticoAVLS", "ConsumoAbsoluto Integer, DataHora TDateTime, DataHoraGMT TDateTime, "
     "Eventos list ListaEventosEstatisticos, HodometroAcumulado Int64, IDPacote Integer, "
     "Intervalo Integer, Latitude Integer, Longitude Integer, Motorista text, Parcial Boolean, "
     "Processado Boolean, QtdeFreioPe Integer, TempoFaixaGiro record TEstatisticoTempoFaixaGiro, "
     "TempoFaixaVelocidade record TEstatisticoTempoFaixaVelocidade, TempoMovimento Integer, "
     "TempoPedalAcelerador record TEstatisticoTempoPedalAcelerador, Tipo Integer, "
     "VelocidadeMaxima Integer, Versao Integer"},
    {"TEstatisticoTempoFaixaGiro", "TempoFaixaGiro1 Integer, TempoFaixaGiro2 Integer, TempoFaixaGiro3 Integer, "
     "TempoFaixaGiro4 Integer, TempoFaixaGiro5 Integer"},
    {"TEstatisticoTempoFaixaVelocidade", "TempoFaixaVelocidade1 Integer, TempoFaixaVelocidade2 Integer, "
     "TempoFaixaVelocidade3 Integer, TempoFaixaVelocidade4 Integer, "
     "TempoFaixaVelocidade5 Integer, TempoFaixaVelocidade6 Integer"},
    {"TEstatisticoAVLS_Eventos", "Identificador Integer, Quantidade Integer, Tempo Integer"},
    {"TMacros_Funcoes", "Pacote_Inf Integer, Data_Hora TDateTime, Hodometro_Acumulado Integer, Latitude Integer, "
     "Longitude Integer, Horimetro text, Versao_Arvore text, PK text, ID_Funcao Integer, "
     "Lista_Campos list ListaCampos"},
    {"TMacros_Campos", "Valor text, Lista_Campos list ListaCampos"},
    {"STR_BD", "CodigoCampo Integer, Posicao Integer, StringField text, StringValue text, CampoChave Boolean"},
    {"TLoginTeclado", "Versao_FW text, Serial_Equipamento text, Fuso_Horario Integer, Versao_Arvore_Macro Integer, "
     "Macro text, Chat text, Numerico text, Asterisco text, BT_Visivel text, BT_MacAddress text, "
     "KmCal Double, Pulsos Integer, Fator Integer"},
    {"TComandosEnviados", "CodigoComando Integer, DataHoraEnvio TDateTime"},
    {"TRetornoConsulta", "Campo text, Retorno text, Valido Boolean, ChamadaFuncaoPND text, "
     "Parametros list ListaParametrosRetorno"},
    {"TMacros_Mascara", "Nome text, Tamanho_Maximo Integer, Mascara text"},
    {"TEventosRecebidos", "NumeroSerie text, Tecnologia text, IdentificadorDispositivo text, "
     "IdentificadorEvento text, Posicao record TLocalizacaoAVLS, InformacaoAdicional text"},
    {"TPeriodicosRecebidos", "NumeroSerie text, Tecnologia text, Posicao record TLocalizacaoAVLS, Parado Boolean, "
     "Status Boolean, PossuiHistorico Boolean"},
    {"THistoricoRastreamento", "PontosLista list ListaPontosBaixaHistorico, IDPacotes Integer, CodPendencia Integer, "
     "NumeroSerie text, Dispositivo text, Tecnologia text, TipoBaixa Boolean, "
     "UltimaPosicaoConhecida record TLocalizacaoAVLS, Versao Integer"},
    {"TEnvioComandos", "CodigoDispositivo Integer, CodigoVeiculo Integer, Ultima_DataHora TDateTime, "
     "NumeroSerie text, IdentificadorDispositivo text, IdentificadorTecnologia text, "
     "Descricao text, VersaoFW text, VersaoHW text, VersaoFW_Key text, TipoComando text, "
     "UltimoSerial Integer, CRC Integer, CodigoGrupoCRC Integer, CodigoTipoDispositivo Integer, "
     "TunelOrigem text"},
    {"TEstatistico", "Estatistico list ListaEstatisticosAVLS, NumeroSerie text, IdentificadorDispositivo text, "
     "Tecnologia text, TipoBaixa Boolean"},
    {"TMacros_Sequencial", "NumeroSerie text, Sessao text, Sequencial text, DataHora TDateTime"},
    {"TAlarmesV2", "DataHora TDateTime, DataHoraGMT TDateTime, Evento Integer, Hodometro text, Horimetro text, "
     "Informacoes_Dinamicas list Lista_Inf_Dinamicas, Latitude Integer, Longitude Integer, "
     "Motorista text, Nivel_Celular Integer, Precisao_GPS Integer, Serial_Sincronizacao Integer, "
     "Sincronizador_Evento Integer, Velocidade Integer"},
    {"TEventosRecebidosV2", "NumeroSerie text, Tecnologia text, IdentificadorDispositivo text, "
     "Alarmes list Lista_AlarmesV2, TipoBaixa Boolean, EventosAPC list ListaAPCEventos"},
    {"TBaixaMacros", "Macros list ListaFuncoes, NumeroSerie text, IdentificadorDispositivo text, Tecnologia text, "
     "TipoBaixa Boolean"},
    {"TDadosMacros", "ListaDados record TMobile, Dispositivo text, Tecnologia text, TipoBaixa Boolean, "
     "TunelOrigem text, ConsultaMobile record TConsultaMacrosMobile"},
    {"TVeiculoFusoHorario", "CodigoEmpresa Integer, FusoHorarioOficial Integer, FusoHorarioVerao Integer, "
     "HorarioVeraoFimAVL TDateTime, HorarioVeraoInicioAVL TDateTime, NumeroSerie text, "
     "UsarGMTOperacao Boolean"},
    {"TPeso", "Identificador text, Valor Double, Unidade_Medida Integer"},
    {"TSensorTemperaturaHistorico", "NumeroSensor Integer, TemperaturaSensor Integer"},
    {"TAlarmesTecnologia", "Identificador text, Dispositivos list ListaAlarmesTiposDispositivos"},
    {"TAlarmesTipoDispositivos", "Identificador text, Eventos list ListaAlarmesEventos"},
    {"TAlarmesEventos", "Identificador text, Parametros list ListaAlarmesEventosParam"},
    {"TAlarmesEventosParametros", "Posicao Integer, TempoValidacao Boolean"},
    {"TVeiculoCRC", "CodigoVeiculo Integer, CodigoGrupoCgVeiculo Integer, CodigoDispositivo Integer, "
     "NumeroSerie text, ListaDispositivos text"},
    {"TVeiculoCRCDispositivo", "IdentificadorDispositivo text, CRC text"},
    {"TDadosVeiculoPelmora", "Marca text, Modelo text, Cor text, Ano text, Placa text"},
    {"TDadosMensagem", "CodigoComandoDispositivo Integer, Dados text, OffSet Integer"},
    {"ParametroRetorno", "Nome text, Valor Variant, GUID text"},
    {"TMacros_Veiculo", "CodigoVeiculo Integer, CodigoDispositivo Integer, CodigoOperacao Integer, NumeroSerie text, "
     "IdentificadorDispositivo text"},
    {"TParametrosQuery", "NomeTabela text, SQL text, ListaNomeParametros list ListaString, "
     "ListaValorParametros list ListaVariant"},
    {"TResultadoQuery", "NomeQuery text, XML text"},
    {"TAPCEventos", "DataHora TDateTime, DataHoraGMT TDateTime, Hodometro Int64, Horimetro Integer, "
     "Informacoes_Dinamicas list ListaAPCEventosInfo, Latitude Integer, Longitude Integer, "
     "Motorista text, QtdePessoas Integer, Serial_Sincronizacao Integer"},
    {"TAPCEventosInfo", "Porta text, QtdeEntrada Integer, QtdeSaida Integer"},
    {"TEstatisticoTempoPedalAcelerador", "TempoPedalAcelerador1 Integer, TempoPedalAcelerador2 Integer, "
     "TempoPedalAcelerador3 Integer, TempoPedalAcelerador4 Integer, "
     "TempoPedalAcelerador5 Integer"},
    {"TConsultaMacrosMobile", "Solicitante text, TopicoOrigem text, Funcao text, GUID text"},
    {"TPontoLatLon", "Latitude Integer, Longitude Integer"},
    {"TGMT", "ListaVeiculos list ListaVeiculoFusoHorario, ListaEmpresas list ListaEmpresasFusoHorario"},
    {"TEmpresaFusoHorario", "Codigo Integer, FusoDefault Integer, Fusos list ListaFusos"},
    {"TFusos", "DataHoraInicio TDateTime, DataHoraFim TDateTime, Fuso Integer, ListaPontos list ListaPontosLatLon"},
};

// One parsed item of a row, in the form that FieldInfo reports it. For a list, record or
// enumeration the type is the class or enumeration name, and for a scalar it is the contract's
// type name, which differs from the table's word in one case: "text" becomes "String".
struct ExpectedField {
  std::string name;
  FieldKind kind;
  std::string type;
};

// Consumes the text from the front, one item per turn, and keeps the order of the items. An empty
// text gives an empty vector. "IdCampo text, Status Integer" gives IdCampo as Text with type
// "String", then Status as Integer with type "Integer".
std::vector<ExpectedField> ParseFields(std::string_view text) {
  std::vector<ExpectedField> out;
  while (!text.empty()) {
    // The last item has no separator after it, so find returns npos and the minimum turns that
    // into the length of the remaining text.
    const std::size_t end = std::min(text.find(", "), text.size());
    const std::string_view item = text.substr(0, end);
    // Two characters are dropped with the item, the comma and the space. After the last item end +
    // 2 lies beyond the text, and remove_prefix must not be given more than the size, so the
    // minimum clears the text and ends the loop.
    text.remove_prefix(std::min(end + 2, text.size()));
    // An item with no space gives npos here. The name is then the whole item, and npos + 1 wraps
    // to 0, so the type is the whole item too and is reported below as unknown unless it happens
    // to be a type word.
    const std::size_t space = item.find(' ');
    const std::string name(item.substr(0, space));
    const std::string_view type = item.substr(space + 1);
    // The first word of the type picks the kind. "list ListaCampos" gives word "list" and named
    // "ListaCampos". A scalar has no second word, so find gives npos, the wrapped 0 makes named
    // equal to the whole type, and the scalar branch ignores it.
    const std::string_view word = type.substr(0, type.find(' '));
    const std::string named(type.substr(std::min(type.find(' ') + 1, type.size())));
    if (word == "list") {
      out.push_back({name, FieldKind::List, named});
    } else if (word == "record") {
      out.push_back({name, FieldKind::Record, named});
    } else if (word == "enumeration") {
      out.push_back({name, FieldKind::Enumeration, named});
    } else {
      // Maps the table's word to the kind and to the type name the field must report. The match is
      // exact and case-sensitive, so "integer" would be unknown. A new scalar type in the contract
      // needs an entry here before a row can use it.
      static const std::pair<std::string_view, std::pair<FieldKind, std::string_view>> kScalars[] = {
          {"Integer", {FieldKind::Integer, "Integer"}},  {"Int64", {FieldKind::Int64, "Int64"}},
          {"Double", {FieldKind::Double, "Double"}},     {"TDateTime", {FieldKind::DateTime, "TDateTime"}},
          {"text", {FieldKind::Text, "String"}},         {"Boolean", {FieldKind::Boolean, "Boolean"}},
          {"Variant", {FieldKind::Variant, "Variant"}},
      };
      const auto* at = std::find_if(std::begin(kScalars), std::end(kScalars),
                                    [&](const auto& scalar) { return scalar.first == word; });
      if (at == std::end(kScalars)) {
        // ADD_FAILURE records the error and goes on, which suits a function that returns a value:
        // the fatal ASSERT macros can only be used where the return type is void. The item is left
        // out of the result, so the caller's comparison of field counts normally fails as well.
        ADD_FAILURE() << "unknown type in the table: " << type;
        continue;
      }
      out.push_back({name, at->second.first, std::string(at->second.second)});
    }
  }
  return out;
}

// Walks the table and compares each class field by field, by position. The ASSERT checks leave the
// whole test, not only the current row, so a missing class or a wrong field count hides the
// results of the rows after it. A wrong name, kind or type is an EXPECT, and the remaining fields
// are still compared.
TEST_F(DeviceRecordTest, EveryRecordHasItsFieldsInDeclarationOrder) {
  for (const RecordFields& row : kRecordFields) {
    // Adds the record's name to each failure inside this turn of the loop, since the messages
    // below give only the field or its index.
    SCOPED_TRACE(std::string(row.record));
    const ClassInfo* cls = FindROClass(row.record);
    ASSERT_NE(cls, nullptr);
    // FindROClass accepts any case, so finding the class doesn't prove that it is registered under
    // the spelling in the table.
    EXPECT_EQ(cls->Name(), row.record);
    EXPECT_FALSE(cls->IsList());
    const std::vector<ExpectedField> want = ParseFields(row.fields);
    const auto& have = cls->Fields();
    // Has to be fatal and to come before the loop, which indexes both vectors with the same i.
    // With fewer registered fields than expected ones, have[i] would read past the end.
    ASSERT_EQ(have.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      const FieldInfo& field = *have[i];
      EXPECT_EQ(field.name, want[i].name) << "field " << i;
      // Compares the names of the kinds and not the enumerators, so a failure prints readable
      // words.
      EXPECT_EQ(FieldKindName(field.kind), FieldKindName(want[i].kind)) << want[i].name;
      EXPECT_EQ(field.typeName, want[i].type) << want[i].name;
      if (field.IsNested()) {
        // Compares addresses: the class a field points to must be the very one the registry
        // returns for that name, not another class with the same name. This covers the names after
        // both "list" and "record", so the list classes named in the table have to be registered
        // too.
        EXPECT_EQ(&field.NestedClass(), FindROClass(want[i].type)) << want[i].name;
      }
      // An enumeration has no class to look up, so its name is checked through enumInfo. The null
      // check is fatal because the next line dereferences it. The table has one such field, Status
      // of TNotificacaoColetor.
      if (field.kind == FieldKind::Enumeration) {
        ASSERT_NE(field.enumInfo, nullptr) << want[i].name;
        EXPECT_EQ(field.enumInfo->name, want[i].type) << want[i].name;
      }
    }
  }
}

// Compares in both directions: a registered record without a row fails, and so does a row without
// a registered record. List classes are skipped, as they have no rows of their own.
TEST_F(DeviceRecordTest, TheTableHoldsEveryRecordOfTheContractOnce) {
  std::set<std::string_view> table;
  // insert returns false in second for a name already present, so a repeated row is reported by
  // name. The set alone would silently merge the two.
  for (const RecordFields& row : kRecordFields) EXPECT_TRUE(table.insert(row.record).second) << row.record;
  // The fixed total catches a record removed from both the contract and the table, which the
  // comparison of the two sets would let through.
  EXPECT_EQ(table.size(), 64u);  // 2 mobile records, 50 of the device database, 12 georeferencing ones
  std::set<std::string_view> registered;
  for (const ClassInfo* cls : RegisteredROClasses())
    if (!cls->IsList()) registered.insert(cls->Name());
  EXPECT_EQ(registered, table);
}

// The name order of the stream: upper-cased names compared by character
// code, so "_" sorts after the letters. A run of names that follow each
// other in that order, from the first name or from anywhere.
TEST_F(DeviceRecordTest, NameOrder) {
  const struct {
    std::string_view record;
    // True when the run must also start the whole sequence. It is false for
    // TVeiculoBaixaHistorico, where names such as Calibracao_Hodometro come before the dates.
    bool fromTheFirst;
    // The names must be direct neighbours, in this order. CODIGO stands before CODIGO_LINHA_TABELA
    // because a name that is a prefix of another sorts first. DataHoraBaixaHistorico stands before
    // DataHora_UltimaInconformidade because after DATAHORA the character "B" (66) is less than "_"
    // (95). In lower case "b" is 98, and the two would change places.
    std::vector<std::string_view> run;
  } cases[] = {
      {"TComandoDispositivo", true, {"AguardarReconexao", "Codigo", "CodigoAVL"}},
      {"TItemReplicacao",
       true,
       {"APAGADO", "CODIGO", "CODIGO_LINHA_TABELA", "CODIGO_OPERACAO", "CODIGO_ORIGEM", "CODIGO_VEICULO"}},
      {"TVeiculoBaixaHistorico",
       false,
       {"DataHoraBaixaHistorico", "DataHoraBaixaHistoricoCan", "DataHora_UltimaInconformidade", "Empresa"}},
  };
  for (const auto& c : cases) {
    const ClassInfo* cls = FindROClass(c.record);
    ASSERT_NE(cls, nullptr) << c.record;
    std::vector<std::string_view> names;
    for (const FieldInfo* field : cls->FieldsByName()) names.push_back(field->name);
    // std::search looks for the run as one unbroken stretch and returns the end iterator if there
    // is none, so a name that sorts in between makes the check fail.
    const auto at = std::search(names.begin(), names.end(), c.run.begin(), c.run.end());
    ASSERT_NE(at, names.end()) << c.record << ": the run is not in the name order";
    if (c.fromTheFirst) {
      EXPECT_EQ(at, names.begin()) << c.record;
    }
  }
}

// A new record of the commands the server handles: every number and date
// at 0, every text empty, nothing else; found by its name in any case.
TEST_F(DeviceRecordTest, NewCommandRecordsHoldTheirDefaults) {
  const struct {
    // Mixed and upper case on purpose, to look up a class by a spelling other than its own. The
    // next member is the name it must then report.
    std::string_view spelling;
    std::string_view record;
    // The two records spell this field differently, one with an underscore and one without, so the
    // name is part of the case.
    std::string_view dateTimeField;
    int integers;
    int texts;
  } cases[] = {
      {"tcOMANDOdISPOSITIVO", "TComandoDispositivo", "DataHoraTimeOut", 6, 14},
      {"TNOVAPENDENCIADISPOSITIVO", "TNovaPendenciaDispositivo", "DataHora_TimeOut", 4, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.record));
    const ClassInfo* cls = FindROClass(c.spelling);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->Name(), c.record);
    // A separate object for each case, made from the metadata alone. The test never names the C++
    // type, so this also covers creation by class name.
    const auto object = cls->Create();
    int integers = 0;
    int texts = 0;
    std::vector<std::string_view> dateTimes;
    for (const FieldInfo* field : cls->Fields()) {
      switch (field->kind) {
        case FieldKind::Integer:
          ++integers;
          EXPECT_EQ(field->GetInteger(*object), 0) << field->name;
          break;
        case FieldKind::Text:
          ++texts;
          EXPECT_EQ(field->GetText(*object), "") << field->name;
          break;
        case FieldKind::DateTime:
          dateTimes.push_back(field->name);
          // A date-time is read with GetDouble, as its value is a floating-point number. The
          // comparison with 0.0 is exact because a default is expected here, not the result of a
          // calculation.
          EXPECT_EQ(field->GetDouble(*object), 0.0) << field->name;
          break;
        default:
          // Makes a field of any other kind fail by name, for example a list or an Int64 added to
          // one of these records. Its default would otherwise go unchecked while the counts still
          // matched.
          ADD_FAILURE() << field->name << " is of kind " << FieldKindName(field->kind);
      }
    }
    EXPECT_EQ(integers, c.integers);
    EXPECT_EQ(texts, c.texts);
    // Compares the whole vector with a single name, so a missing date field, a second one or a
    // different one all fail.
    EXPECT_EQ(dateTimes, std::vector<std::string_view>{c.dateTimeField});
  }
}

// PeekNested shows the stored pointer without creating anything, while the getter creates the
// object. The peek therefore has to come before the first GetListaDados, or it could no longer
// show that the field starts out empty.
TEST_F(DeviceRecordTest, MacroDataHoldsAMobileRecordCreatedOnFirstRead) {
  device::TDadosMacros dados;
  const FieldInfo* field = dados.GetClass().FindField("ListaDados");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->PeekNested(dados), nullptr);
  // In spite of its name, ListaDados is a single TMobile record and not a list, as its row in the
  // table says.
  device::TMobile* mobile = dados.GetListaDados();
  ASSERT_NE(mobile, nullptr);
  // The created object must be exactly a TMobile. The next check ties the same class object to the
  // registry, so lookup by name and the static accessor can't lead to two different descriptions.
  EXPECT_EQ(&mobile->GetClass(), &device::TMobile::StaticClass());
  EXPECT_EQ(FindROClass("TMobile"), &device::TMobile::StaticClass());
  // A second read has to return the same object. If the getter made a new one each time, values
  // set through an earlier pointer would be lost.
  EXPECT_EQ(dados.GetListaDados(), mobile);
  EXPECT_EQ(mobile->CabecalhoPacote(), 0);
  EXPECT_EQ(mobile->Hodometro(), 0);
  EXPECT_EQ(mobile->DataHora(), 0.0);
  EXPECT_EQ(mobile->NumeroSerieMobile(), "");
  // Creation goes one level deep: the new TMobile has no ListaCampos yet. The scalar reads above
  // must not have created it either, and the peek itself leaves it absent.
  EXPECT_EQ(mobile->GetClass().FindField("ListaCampos")->PeekNested(*mobile), nullptr);
}

// The speed bands of an operation: three lists of three band types, the
// time-of-day bands with date-time limits, the other two with Integer ones.
static_assert(std::is_same_v<decltype(std::declval<const device::TFaixaHorario&>().Minimo()), double>);
// is_same accepts no conversion, so a changed return type stops the build here. Otherwise an
// int32_t that became a double would still compile in DescribeBands and only alter its text, from
// "999" to "999.000000".
static_assert(std::is_same_v<decltype(std::declval<const device::TFaixaGiro&>().Maximo()), int32_t>);
static_assert(std::is_same_v<decltype(std::declval<const device::TFaixaVelocidade&>().Minimo()), int32_t>);

// Writes an operation as one line of text, so that two operations can be compared by value without
// any pointers. Each band becomes a space, the kind, a colon and then class name, code,
// description, minimum and maximum, with commas between them. The three list pointers are
// dereferenced unchecked, so each list has to exist, even if it is empty; an empty list adds
// nothing to the text.
std::string DescribeBands(const device::TOperacaoFaixas& operacao) {
  std::string out = std::to_string(operacao.CodigoOperacao());
  // A generic lambda, because the bands have three separate classes whose limits differ in type.
  // std::to_string then picks the overload by that type: an integer limit prints as "60" and a
  // date-time limit as "0.250000", with six decimals.
  const auto describe = [&](const char* kind, const auto& list) {
    for (int i = 0; i < list.GetCount(); ++i) {
      const auto& band = *list.GetItems(i);
      out += std::string(" ") + kind + ":" + std::string(band.ClassName()) + "," + std::to_string(band.Codigo()) +
             "," + band.Descricao() + "," + std::to_string(band.Minimo()) + "," + std::to_string(band.Maximo());
    }
  };
  describe("giro", *operacao.GetListaGiro());
  describe("horario", *operacao.GetListaHorario());
  describe("velocidade", *operacao.GetListaVelocidade());
  return out;
}

// First shows that each getter creates an empty list of the right classes, then that Assign gives
// the target its own lists and bands. The second half describes the source, copies it, damages and
// destroys it, and describes the copy again.
TEST_F(DeviceRecordTest, OperationBandsComeIntoBeingOnFirstReadAndCopyDeeply) {
  device::TOperacaoFaixas fresh;
  const struct {
    // Pointers to the common base TROArray let one loop check three list types. The getters run
    // while the array is initialised, so the lists already exist when the loop starts.
    const TROArray* list;
    std::string_view listClass;
    std::string_view elementClass;
  } lists[] = {
      {fresh.GetListaGiro(), "ListaFaixaGiro", "TFaixaGiro"},
      {fresh.GetListaHorario(), "ListaFaixaHorario", "TFaixaHorario"},
      {fresh.GetListaVelocidade(), "ListaFaixaVelocidade", "TFaixaVelocidade"},
  };
  for (const auto& l : lists) {
    ASSERT_NE(l.list, nullptr) << l.listClass;
    EXPECT_EQ(l.list->ClassName(), l.listClass);
    EXPECT_EQ(l.list->GetCount(), 0) << l.listClass;
    // The element class must be known while the list is still empty, since there is no item to
    // take it from.
    ASSERT_NE(l.list->GetItemClass(), nullptr) << l.listClass;
    EXPECT_EQ(l.list->GetItemClass()->Name(), l.elementClass);
  }
  // Reading again must return the list created above, not a fresh one. The filling loop below
  // depends on this, as it calls the getter anew for each Add.
  EXPECT_EQ(fresh.GetListaGiro(), lists[0].list);

  auto source = device::TOperacaoFaixas::Create();
  source->SetCodigoOperacao(5);
  // Two bands in each list, with values that differ in every field, so a swapped or repeated item
  // shows up in the text. For i = 1 the giro band is code 11 with limits 1000 to 1999, and the
  // horario band is code 21 with limits 1.25 to 1.75. These fractions are exact in binary, so the
  // printed decimals have no rounding in them.
  for (int i = 0; i < 2; ++i) {
    device::TFaixaGiro* giro = source->GetListaGiro()->Add();
    giro->SetCodigo(10 + i);
    giro->SetDescricao("giro" + std::to_string(i));
    giro->SetMinimo(1000 * i);
    giro->SetMaximo(1000 * i + 999);
    device::TFaixaHorario* horario = source->GetListaHorario()->Add();
    horario->SetCodigo(20 + i);
    horario->SetDescricao("horario" + std::to_string(i));
    horario->SetMinimo(0.25 + i);
    horario->SetMaximo(0.75 + i);
  }
  device::TFaixaVelocidade* velocidade = source->GetListaVelocidade()->Add();
  velocidade->SetCodigo(30);
  velocidade->SetDescricao("velocidade");
  velocidade->SetMinimo(60);
  velocidade->SetMaximo(80);
  // Taken before the copy and before any change to the source. It is a string of its own, so it
  // stays valid after the source is gone.
  const std::string expected = DescribeBands(*source);
  // Pins the text to a literal first. Without this, a description that left out bands or fields
  // could match on both sides at the end and prove nothing.
  EXPECT_EQ(expected,
            "5 giro:TFaixaGiro,10,giro0,0,999 giro:TFaixaGiro,11,giro1,1000,1999"
            " horario:TFaixaHorario,20,horario0,0.250000,0.750000 horario:TFaixaHorario,21,horario1,1.250000,1.750000"
            " velocidade:TFaixaVelocidade,30,velocidade,60,80");

  device::TOperacaoFaixas target;
  target.Assign(source.get());
  // One item of each list must have a different address in the copy. This runs while the source
  // still has all its bands, because the deletion below would shift the horario items and leave no
  // index 1.
  EXPECT_NE(target.GetListaGiro()->GetItems(0), source->GetListaGiro()->GetItems(0));
  EXPECT_NE(target.GetListaHorario()->GetItems(1), source->GetListaHorario()->GetItems(1));
  EXPECT_NE(target.GetListaVelocidade()->GetItems(0), source->GetListaVelocidade()->GetItems(0));
  // Each step would show a different kind of sharing: a shared band would now print -1 as its
  // minimum, a shared horario list would be one band short, and anything else still owned by the
  // source goes away with the reset.
  source->GetListaGiro()->GetItems(0)->SetMinimo(-1);
  source->GetListaHorario()->Delete(0);
  source.reset();  // the copy shares nothing with the source
  EXPECT_EQ(DescribeBands(target), expected);
}

}  // namespace
}  // namespace norvex::contracts
