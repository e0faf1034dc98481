// The central records' field names, letter for letter, and the order in
// which they stream by name: every record whose name order the contract
// states, streamed through a recording serializer in both directions. The
// expected names are the contract's own statements, not the schema's.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "FieldRecorder.h"
#include "contracts/central/Contract.h"

namespace {

namespace c = norvex::contracts;
namespace ct = norvex::contracts::central;
using c::test::FieldRecorder;

// One expectation: a record class together with the complete list of names that its name-order
// stream must give. Two tables below share the struct and a row means the same in both. The list
// is compared whole and in sequence, so a missing, extra, misspelled or misplaced name fails the
// row.
struct NameOrder {
  // Holds the getter, not the class description itself. The tables are namespace-scope objects
  // filled during static initialization, and storing a function pointer there means that building
  // a row calls nothing; the description is fetched when a test, the printer or the test naming
  // calls cls().
  c::ClassInfoGetter cls;
  // Spelling counts exactly, letter case included, yet the order itself ignores case: a row can
  // read "codigo", "Data_fim", "Data_ini", where a plain byte comparison would put the capital D
  // first. The underscore sorts after the letters, so "CodigoVeiculo" precedes "Codigo_Pai", as it
  // does with both names folded to upper case, where V is 0x56 and the underscore 0x5F.
  std::vector<std::string> names;
};

// Googletest finds this overload by argument-dependent lookup when it shows a test parameter, so
// it has to stay in the namespace of NameOrder. Without it the parameter would be dumped as raw
// bytes, because the struct has no stream operator.
void PrintTo(const NameOrder& row, std::ostream* os) { *os << row.cls().Name(); }

// The records whose full name order the contract states.
const std::vector<NameOrder> kStatedOrders = {
      {&ct::TEventoAVLS::StaticClass, {"Codigo", "CodigoPlano", "Descricao", "Identificador",
       "IdentificadorPeriferico", "IndicePeriferico", "Parametros", "Script", "VisivelCercas", "VisivelEventos",
       "VisivelPCs", "VisivelRotas"}},
      {&ct::TNovoAlarme::StaticClass, {"Alarmes_Finalizados", "Alarmes_Novos", "Alarmes_Tratados", "CodigoAVL",
       "CodigoOperacao", "CodigoVeiculo", "ListaDeAlarmesFinalizados", "ListaDeAlarmesNovos", "NivelAcesso",
       "Prioridade"}},
      {&ct::TRelReferencias::StaticClass, {"ChaveEstrangeira", "ChegadaPrevista", "CodigoReferencia", "CodigoTipo",
       "DiasVisitas", "InfoReferencia", "JanelaInicio", "JanelaTermino", "Latitude", "ListaHorariosCumpridos",
       "ListaProgramacaoHorarios", "Longitude", "Observacao", "Posicao", "Raio", "Referencia", "Regiao",
       "SaidaPrevista", "Tipo", "Tolerancia", "Turno"}},
      {&ct::TAlarme::StaticClass, {"Alerta", "Codigo", "CodigoAlarmeEvento", "CodigoAVL", "CodigoOperacao",
       "CodigoSetorCumprimento", "CodigoVeiculo", "Cor", "DataHora", "Descricao", "Identificador", "Latitude",
       "Logradouro", "Longitude", "Motorista", "Nivel", "NotificarRastAlarmes", "NotificarRastGeral",
       "NotificarRastSetores", "Plano", "Prioridade", "Ringar", "Script", "SinalGPS", "TipoAtraso", "Veiculo",
       "Velocidade"}},
      {&ct::TRelProgramacaoHorarios::StaticClass, {"Codigo", "DataHoraChegada", "Domingo", "MostrarDataHora",
       "Permanencia", "Quarta", "Quinta", "Sabado", "Segunda", "Sexta", "Terca", "Tolerancia"}},
      {&ct::TRelHorariosPassagem::StaticClass, {"CodigoProgramacaoHorario", "DataHora", "Motorista", "Tipo"}},
      {&ct::TRelChat::StaticClass, {"Codigo", "DataHora", "Mensagem", "Motorista", "Operador", "Origem", "Plano"}},
      {&ct::TRelatorioReferencia::StaticClass, {"CodigoOperacao", "CodigoVeiculo", "DataHoraPeriodico",
       "Identificador", "Latitude", "ListaAlarmes", "ListaEscalas", "ListaPosicoes", "ListaReferencias", "Longitude",
       "Motorista", "Placa", "PorPeriodo", "RFID", "Veiculo", "Velocidade"}},
      {&ct::TRelatorioChat::StaticClass, {"CodigoOperacao", "CodigoVeiculo", "DataHoraPeriodico", "Identificador",
       "Latitude", "ListaChat", "ListaEscalas", "ListaPosicoes", "Longitude", "Motorista", "Placa", "PorPeriodo",
       "RFID", "Veiculo", "Velocidade"}},
      {&ct::TDadosReferencia::StaticClass, {"Bairro", "Cidade", "CNPJ", "Endereco", "Numero", "Referencia",
       "TipoPessoa", "UF"}},
      {&ct::RastreamentoCercas::StaticClass, {"Codigo", "Cor", "Cor_Fonte", "Descricao", "ListaPontos"}},
      {&ct::RastreamentoRota::StaticClass, {"Codigo", "Cor", "Cor_Borda", "Cor_Fonte", "Descricao", "Largura",
       "ListaPontos"}},
      {&ct::RastreamentoPlano::StaticClass, {"Codigo", "CodigoVeiculo", "Descricao", "ListaCercas", "ListaClientes",
       "ListaComandos", "ListaPostosControle", "ListaReferencias", "ListaRotas", "NivelRefGoogle",
       "OperadorPadraoParada", "TempoLigacaoTrajeto", "TempoPadraoParada", "UtilizarEscalaPadraoParada"}},
      {&ct::TVeiculos::StaticClass, {"CodigoOperacao", "CodigoVeiculo", "Descricao", "Identificador", "ListaClientes",
       "Operacao", "Placa", "RFID"}},
      {&ct::TVeiculosPeriodo::StaticClass, {"CodigoOperacao", "CodigoPeriodoVisita", "CodigoVeiculo", "DataHoraFinal",
       "DataHoraInicial", "Descricao", "Identificador", "ListaClientes", "Operacao", "OperadorPadrao", "Placa",
       "PorPeriodo", "Regioes", "RFID", "TempoLigarTrajeto", "TempoParada", "TipoCliente", "TipoRelatorio",
       "UtilizarEscala"}},
      {&ct::TVeiculosHistorico::StaticClass, {"CodigoOperacao", "CodigoPeriodoVisita", "CodigoVeiculo",
       "DataHoraFinal", "DataHoraInicial", "Descricao", "Identificador", "ListaClientes", "Operacao", "Placa",
       "PorPeriodo", "Regioes", "RFID", "TipoCliente"}},
      {&ct::TmplPontoRoterizado::StaticClass, {"Chave", "Codigo", "EnviarMapLink", "Latitude", "ListaVizinhos",
       "Longitude", "Tipo"}},
      {&ct::TmplPontosDistancia::StaticClass, {"Chave", "Codigo", "Distancia", "Historico", "Latitude", "Longitude",
       "Origem", "Tempo", "Tipo"}},
      {&ct::TOperacoes::StaticClass, {"CodigoEmpresa", "CodigoOperacao", "CodigoTecnologia",
       "Cor_Max_AlarmePeriodico", "Cor_Min_AlarmePeriodico", "Descricao", "ListaDeDispositivos",
       "ModoVisualizacaoClientesEmMapa", "NivelCirculoGoogle", "NivelRefGoogle", "OperadorPadraoParada",
       "TempoLigacaoTrajeto", "TempoPadraoParada", "Tempo_Max_AlarmePeriodico", "Tempo_Min_AlarmePeriodico",
       "TipoVisualizarClientes", "TipoVisualizarReferencias", "UtilizarEscalaPadraoParada"}},
      {&ct::TVeiculosEstatistico::StaticClass, {"CodigoDispositivo", "CodigoOperacao", "CodigoVeiculo", "DataHoraFim",
       "DataHoraInicio", "Descricao", "FatorCalibragem", "Identificador", "ListaClientes", "Motorista", "Operacao",
       "OpOperador", "OpTempoParada", "Placa", "RFID", "Sintetico"}},
      {&ct::TVorrikVeiculo::StaticClass, {"CodigoSetor", "CodigoVeiculo", "DataExecucao", "DataHoraFinal",
       "DataHoraInicial"}},
      {&ct::TVorrikPontos::StaticClass, {"Anterior", "Codigo", "CodigoRota", "CodigoSetor", "Latitude", "Longitude",
       "Posterior", "Raio", "Rota", "Rua", "Tipo"}},
      {&ct::TRelatorioEstatisticoLogistica::StaticClass, {"TempoMovimento", "TempoMovimentoPerc",
       "TempoParadoCliente", "TempoParadoClientePerc", "TempoParadoDesconhecido", "TempoParadoDesconhecidoPerc",
       "TempoParadoReferencia", "TempoParadoReferenciaPerc", "TempoParadoTotal", "TempoParadoTotalPerc",
       "TempoPeriodo"}},
      {&ct::RastreamentoParadas::StaticClass, {"ListaNaoVisitados", "ListaParadasDesconhecidas",
       "ListaVisitadosNaoOk", "ListaVisitadosOk"}},
      {&ct::TRelatorioEstatisticoTrajeto::StaticClass, {"Codigo", "CodigoVeiculo", "DataHora", "Latitude",
       "Longitude", "Parado", "SinalCelular", "SinalGPS", "TempoMovimento", "Velocidade"}},
      {&ct::TPermissaoTipoUsuario::StaticClass, {"CODIGO", "CODIGOPAI", "DESCRICAO", "POSICAO", "TAG", "TIPOMENU"}},
      {&ct::TStatusSetor::StaticClass, {"Codigo", "Cor", "CorPeriodicoDentro", "CorPeriodicoFora", "Descricao",
       "MostraMsg", "MostraMsgDentro", "MostraMsgFora", "TempoSom", "TempoSomDentro", "TempoSomFora", "TocaSom",
       "TocaSomDentro", "TocaSomFora", "VerificaPeriodicoDentro", "VerificaPeriodicoFora"}},
      {&ct::TCliRef::StaticClass, {"Bairro", "Cidade", "Codigo", "CodigoMacroSetor", "CodigoSetor", "CodigoTipo",
       "CodVeiculo", "Complemento", "Contato", "ContatoFone", "Descricao", "Endereco", "Estado", "Identificador",
       "Latitude", "Longitude", "Numero", "Observacao", "Permanencia", "Raio", "Tipo"}},
      {&ct::TRetornoZelvio::StaticClass, {"ANTENA_CORTADA", "BATERIA", "CELULAR_FRACO", "CODIGO", "CORTE_GPS",
       "EMPRESA", "FALHA_CHIP", "FREIO_ESTACIONAMENTO", "IDENTIFICADOR_VEICULO", "MACADDRESS_BT", "NUMERO_SERIE",
       "OPERACAO", "PLACA_VEICULO", "RESET_AVL", "RESET_GPS", "SEM_GIRO", "SEM_IGNICAO", "SEM_LEITURA_FREIO_PEDAL",
       "SEM_TACOGRAFO", "SERIAL_CHIP", "VERSAO_FW", "VERSAO_FW_KEY", "VERSAO_HW"}},
      {&ct::TRastreamentoVeiculo::StaticClass, {"CodigoMotorista", "CodigoVeiculo", "Fim", "Identificador", "Inicio",
       "Placa", "Rastreamento"}},
      {&ct::TRelatorioMacrosDetalhes::StaticClass, {"Campo", "Codigo", "CodigoMacroFuncao", "Datahora",
       "DescricaoValorValido", "Funcao", "Hodometro", "Horimetro", "Valor"}},
      {&ct::TVeiculosMacros::StaticClass, {"Codigo", "CodigoDispositivo", "CodigoMacro", "CodigoVeiculo", "Controle",
       "DataHora", "DescricaoVeiculo", "Identificador", "Macros2"}},
      {&ct::TRelatorioMacros::StaticClass, {"CodigoDispositivo", "CodigoVeiculo", "Controle", "ListaMacroDetalhes"}},
      {&ct::TPedidoSocorroListagem::StaticClass, {"Campo", "CodigoFuncao", "CodigoVeiculo", "DataHora",
       "DeltaDataHora", "DeltaHodometro", "DeltaHorimetro", "Descricao", "Hodometro", "Horimetro",
       "IdentificadorVeiculo", "Motorista", "Nr_RD", "SubGrupos"}},
      {&ct::TAtividade::StaticClass, {"DataHora", "Descricao", "Latitude", "Longitude"}},
      {&ct::TVorrikSetor::StaticClass, {"RastreamentoVeiculos", "setorApelido", "setorCodigo"}},
      {&ct::TParciais::StaticClass, {"CodigoSetor", "CodigoSetorCumprimento", "DistanciaPercorrida",
       "Parcial1_Atrasada", "Parcial1_Distancia", "Parcial1_Fechada", "Parcial1_Tempo", "Parcial2_Atrasada",
       "Parcial2_Distancia", "Parcial2_Fechada", "Parcial2_Tempo", "Parcial3_Atrasada", "Parcial3_Distancia",
       "Parcial3_Fechada", "Parcial3_Tempo", "Parcial4_Atrasada", "Parcial4_Distancia", "Parcial4_Fechada",
       "Parcial4_Tempo", "TempoExecutado"}},
      {&ct::TMotoristasIntegracao::StaticClass, {"DataHora_Fim", "DataHora_Ini", "Motorista", "MotoristaNome",
       "Veiculo"}},
      {&ct::TRelatorioEstatisticoProducaoEncharutador::StaticClass, {"codigodispositivo", "codigooperacao",
       "codigoveiculo", "datafim", "dataini", "horimetroaltarotacao", "horimetroencharutador", "horimetroignicao",
       "horimetromotor", "identificador", "percentualaltarotacao", "percentualignicao", "percentualmotor",
       "periodomovimentacao", "totalpacotes", "totalperiodomovimentacao", "totaltempoaltarotacao",
       "totaltempoencharutador", "totaltempoignicao", "totaltempomotor"}},
      {&ct::TItemTelemetria::StaticClass, {"codigoVeiculo", "Codigo_Pai", "DtFim", "DtIni", "identificador"}},
      {&ct::TRelDisponibilidade::StaticClass, {"CodigoOperacao", "HORAS_JORNADA", "HORAS_JORNADA_SEC",
       "HORAS_MANUTENCAO", "HORAS_MANUTENCAO_SEC", "HORAS_OCIOSAS", "HORAS_OCIOSAS_SEC", "HORAS_TRABALHADAS",
       "HORAS_TRABALHADAS_SEC", "IDENTIFICADOR", "KM_PERCORRIDO", "MODELO", "Operacao", "Percentual", "PERCENT_MANUT",
       "PERCENT_OCIOSO", "PERCENT_TRAB", "QtdeTotVeiculos", "QtdeVeiculosTrabalharam"}},
      {&ct::TVeiculoTelemetria::StaticClass, {"codigo", "Data_fim", "Data_ini"}},
      {&ct::TComandoDispositivoBus::StaticClass, {"AguardarReconexao", "Codigo", "CodigoAVL", "CodigoComando",
       "CodigoDispositivo", "CodigoUsuario", "CodigoVeiculo", "DataHoraTimeOut", "Descricao", "IdentificadorComando",
       "IdentificadorDispositivo", "IdentificadorTecnologia", "InformacaoAdicional", "Mensagem", "NumeroSerie",
       "PacoteDados", "Parametros", "ParametrosList", "RespostaComando", "Resultado", "Status"}},
      {&ct::TRespostaRelLogsEquipamento::StaticClass, {"DATAHORA", "DESTINO", "IN_OUT", "MENSAGEM", "NUMERO_PACOTE",
       "ORIGEM", "PREFIXO", "TOTAL_PACOTES"}},
      {&ct::TAlarmeBus::StaticClass, {"Adicionais", "CodigoLinha", "CodigoRegistroTerminal",
       "CodigoRegistroTerminalOcorrencia", "Periodico", "RegraOrigem"}},
      {&ct::TSetorCumprimentoVorrik::StaticClass, {"CodigoSetor", "DataHora", "Descricao", "Porcentagem"}},
      {&ct::TRastreamentoCompleto::StaticClass, {"Atividades", "CodigoMotorista", "CodigoVeiculo", "Fim",
       "Identificador", "Inicio", "Placa", "Rastreamento"}},
      {&ct::TInformativos::StaticClass, {"CodEmpresa", "DataHoraFim", "DataHoraIni", "Empresas", "Mensagem"}},
      {&ct::TVeiculosEstatisticoParcial::StaticClass, {"CodigoDispositivo", "CodigoEstatisticoMotorista",
       "CodigoOperacao", "CodigoVeiculo", "DataHoraFim", "DataHoraInicio", "Descricao", "FatorCalibragem",
       "Identificador", "ListaClientes", "Motorista", "Operacao", "OpOperador", "OpTempoParada", "Placa", "RFID",
       "Sintetico"}},
      {&ct::TVeiculosOperacao::StaticClass, {"Codigo", "CodigoAVL", "Descricao", "Identificador", "ListaDispositivos",
       "NumeroSerie", "Placa", "PlanoViagem", "StatusAVL", "StatusIgnicao", "UltimaMensagem", "UltimoTempoReal"}},
      {&ct::TPlanoViagemOperacao::StaticClass, {"Codigo", "CodigoDispositivo", "CodigoVeiculo", "Descricao",
       "ListaCercas", "ListaPC", "ListaRotas"}},
      {&ct::TVeiculosPorOperacao::StaticClass, {"CodigoDispositivo", "CodigoOperacao", "CodigoVeiculo",
       "UltimoAlarme"}},
      {&ct::TPlanoViagemCercasOperacao::StaticClass, {"Codigo", "Cor", "CorFonte", "Descricao", "ListaPontos"}},
      {&ct::TPlanoViagemRotasOperacao::StaticClass, {"Codigo", "Cor", "CorBorda", "CorFonte", "Descricao", "Largura",
       "ListaPontos"}},
      {&ct::TPlanoViagemPCsOperacao::StaticClass, {"ChaveEstrangeira", "Codigo", "CodigoEmpresa", "Contato",
       "CorFonte", "CorPonto", "Descricao", "Disponivel", "Endereco", "ListaPontos", "Observacao", "PontoParada",
       "Raio", "Telefone", "Tipo"}},
      {&ct::TOperacoesClientes::StaticClass, {"Codigo", "Cor_Max_AlarmePeriodico", "Cor_Min_AlarmePeriodico",
       "Descricao", "ListaVeiculos", "ModoVisualizacaoClienteEmMapa", "NivelCirculoGoogle", "NivelRefGoogle",
       "OperadorPadraoParada", "Tecnologia", "TempoLigacaoTrajeto", "TempoPadraoParada", "Tempo_Max_AlarmePeriodico",
       "Tempo_Min_AlarmePeriodico", "TipoVisualizacaoCliente", "TipoVisualizacaoReferencia",
       "UtilizarEscalaPadraoParada"}},
      {&ct::TGoogle_Areas::StaticClass, {"CODIGO", "COR", "DATA", "DESCRICAO", "TIPO_MAPA"}},
      {&ct::TGoogle_Correcoes::StaticClass, {"CODIGO", "DATA", "DESCRICAO", "TIPO_MAPA"}},
      {&ct::TGoogle_Correcoes_Coordenadas::StaticClass, {"B_LATITUDE", "B_LONGITUDE", "CODIGO", "CODIGO_CORRECAO",
       "COS_BA", "COS_M", "COS_MENOSRELATIVO", "ESCALA_LATITUDE", "ESCALA_LONGITUDE", "M_LATITUDE", "SEN_BA",
       "SEN_MENOSRELATIVO"}},
      {&ct::TUsuarios_Formularios::StaticClass, {"Codigo_Usuario", "Descricao_Campos", "Nome_Formulario",
       "Tamanho_Campos"}},
      {&ct::TEstatistico::StaticClass, {"CodigoOperacao", "CodigoVeiculo", "Codigo_Pai", "DataHoraInicio",
       "DataHoraTermino", "Estatisticos", "Grupo_1", "Grupo_2", "Identificador", "Motorista", "Placa",
       "QtdeMotoristasGrupamentos", "QtdeVeiculosMotoristas", "Veiculo"}},
      {&ct::TEstatisticoEventos::StaticClass, {"Abreviatura", "Descricao", "Identificador", "Percentual", "Peso",
       "Posicao", "TempoTotal", "Total"}},
      {&ct::TEstatisticoFaixaGiroMotor::StaticClass, {"Descricao", "Maximo", "Minimo", "TempoTotal"}},
      {&ct::TEstatisticoFaixaHorarioMov::StaticClass, {"Descricao", "Maximo", "Minimo", "TempoTotal"}},
      {&ct::TEstatisticoFaixaVelocidade::StaticClass, {"Descricao", "Maximo", "Minimo", "TempoTotal"}},
      {&ct::TEstatisticoDetalhes::StaticClass, {"Codigo", "DataPeriodo", "Eventos", "FaixaGiroMotor",
       "FaixaHorarioMov", "FaixaVelocidade", "GiroMotorMedio", "HodometroTotal", "KmTotal", "NumeroFrenagem",
       "Processado", "TempoTotalMovimento", "TempoTotalParadoPeriodo", "TempoTotalParadoTrajeto", "TempoTotalPeriodo",
       "TempoTotalTrajeto", "VelocidadeMaxima", "VelocidadeMedia", "VelocidadeMediaPonderada"}},
};

// The records whose name order, as the contract states, is their
// declaration order: the names as declared.
const std::vector<NameOrder> kDeclaredInNameOrder = {
      {&ct::RastreamentoDispositivo::StaticClass, {"Apelido", "Codigo", "Descricao", "Identificador",
       "Identificador_Tecnologia", "ListaComandos", "Numero_Serie"}},
      {&ct::TAvisoNovosAlarmes::StaticClass, {"Adicionais", "AlarmePanico", "CodigoAlarmeEvento",
       "CodigoAlarmeVeiculo", "CodigoDispositivo", "CodigoEmpresa", "CodigoInconformVorrik", "CodigoLinha",
       "CodigoOperacao", "CodigoOS", "CodigoReferencia", "CodigoRegistroTerminal", "CodigoRegistroTerminalOcorrencia",
       "CodigoSetorCumprimento", "CodigoVeiculo", "DataHora", "DataHoraGMT", "DataHora_Original", "DescricaoAlarme",
       "DescricaoOperador", "Hodometro", "HodometroSobra", "Horimetro", "Identificador", "IdentificadorEvento",
       "IdentificadorEventoConcatenado", "Informacoes_Dinamicas", "Latitude", "Logradouro", "Longitude", "Motorista",
       "NivelAcesso", "NotificarRastSetores", "NotificarRastVeiculos", "Observacao", "Operacao", "Placa",
       "Prioridade", "RegraOrigem", "SincronizadorEvento", "Status", "TipoAtraso", "TipoDispositivo", "Velocidade"}},
      {&ct::TmplPontoHistorico::StaticClass, {"Latitude", "Longitude"}},
      {&ct::TTodosAlarmes::StaticClass, {"CodigoVeiculoAlarme"}},
      {&ct::TCidades::StaticClass, {"Descricao", "Lat", "Lon"}},
      {&ct::TTecnologiaOperacao::StaticClass, {"Codigo", "Identificador", "ListaDispositivos"}},
      {&ct::TTiposDispositivosOperacao::StaticClass, {"Codigo", "Descricao", "Identificador",
       "IdentificadorTecnologia", "ListaComandos"}},
      {&ct::TComandoVisibilidadeOperacao::StaticClass, {"CodigoComando", "NivelAcesso"}},
      {&ct::TDispositivosOperacao::StaticClass, {"CodigoTipoDispositivo", "ListaCodigoComando"}},
      {&ct::TVeiculoDispositivosOperacao::StaticClass, {"Codigo", "CodigoTipoDispositivo", "Identificador",
       "NumeroSerie"}},
      {&ct::TPontosOperacao::StaticClass, {"Latitude", "Longitude"}},
      {&ct::EntidadesPlano::StaticClass, {"ListaClientes", "ListaReferencias"}},
      {&ct::TGoogle_Areas_Coordenadas::StaticClass, {"CODIGO", "CODIGOAREA", "LAT", "LON"}},
      {&ct::TGoogle_Correcao_Area::StaticClass, {"CODIGO", "CODIGO_AREA", "CODIGO_CORRECAO", "TIPO_MAPA"}},
      {&ct::TGoogle::StaticClass, {"AREAS", "AREAS_COORDENADAS", "CORRECAOAREA", "CORRECOES",
       "CORRECOES_COORDENADAS"}},
      {&ct::TVorrikArea::StaticClass, {"CodigoArea"}},
      {&ct::TPermissao::StaticClass, {"Funcionalidade", "Modulo"}},
      {&ct::TCidade::StaticClass, {"Codigo", "CodigoEstado", "Descricao", "DescricaoSemAcento", "Latitude",
       "Longitude", "TemGeocode", "TemRoteamento"}},
      {&ct::TEstado::StaticClass, {"Codigo", "Descricao", "UF"}},
      {&ct::TGruposControle::StaticClass, {"Codigo", "Descricao"}},
      {&ct::TSetoresEmpresa::StaticClass, {"CodigoEmpresa", "Setores"}},
      {&ct::TVeiculo::StaticClass, {"Codigo", "DataHora", "Identificador", "Ignicao", "Latitude", "Logradouro",
       "Longitude", "NumeroSerie", "Placa", "Velocidade"}},
      {&ct::TCliRefLista::StaticClass, {"Clientes", "Referencias"}},
      {&ct::TUsuarios::StaticClass, {"Codigo"}},
      {&ct::TAlarmeVorrik::StaticClass, {"CodigoInconf", "PontoPeriodico"}},
      {&ct::TContador::StaticClass, {"hora", "quantidade", "tempo"}},
      {&ct::TListaCaminho::StaticClass, {"Arquivos", "Diretorios"}},
      {&ct::TProgressoTelemetria::StaticClass, {"Progresso", "TotalProgresso"}},
      {&ct::TTipoProcessamento::StaticClass, {"analitico", "sintetico", "tipoAnalitico"}},
      {&ct::TSqlDinamico::StaticClass, {"Campo", "Valor"}},
      {&ct::THistoricoVeiculo::StaticClass, {"CODIGO", "CODIGOVEICULO", "DATAHORA", "LATITUDE", "LONGITUDE"}},
      {&ct::TempoRealPosicoes::StaticClass, {"DataHora", "Lat", "Lon", "Velocidade"}},
      {&ct::TTempoRealPedido::StaticClass, {"CodigoVeiculo", "Status"}},
};

// Gives the field names that a newly created record of the class streams when written: strict true
// asks for declaration order, false for name order. Class marks are not in the result, since
// Names() leaves them out. A strict write of TVeiculosEstatistico, for example, yields 18 names
// although it emits two class marks as well.
std::vector<std::string> NamesWritten(const c::ClassInfo& cls, bool strict) {
  // Nothing is set on the record, so the names depend on the class and its defaults and not on
  // data from a test. The record is released when the function returns; the result stays valid
  // because it is made of strings and not of references into the record.
  auto record = cls.Create();
  // The order travels with the serializer, not with the record: the flag given to the recorder
  // decides which order WriteComplex follows, so one record class can be streamed both ways
  // without being changed.
  FieldRecorder recorder(strict);
  record->WriteComplex(recorder);
  return recorder.Names();
}

// The reading counterpart of NamesWritten. It collects the names the record asks the serializer
// for, which may not be assumed equal to the names it writes, so the two directions are recorded
// separately and each is compared with the same expectation.
std::vector<std::string> NamesRead(const c::ClassInfo& cls, bool strict) {
  auto record = cls.Create();
  // No values are fed to this recorder. The read is run for the sequence of names it requests, and
  // what ends up in the record's fields plays no part in the result.
  FieldRecorder recorder(strict);
  record->ReadComplex(recorder);
  return recorder.Names();
}

// Carries no state; it exists to give the parameterized test its row. The plain tests further down
// use the same suite word, but googletest registers the parameterized ones with their prefix, as
// "Stated/CentralNameOrderTest" and "DeclaredInNameOrder/CentralNameOrderTest", so the two kinds
// of fixture do not meet in one suite.
class CentralNameOrderTest : public testing::TestWithParam<NameOrder> {};

// Runs once for each row of both tables. The comparisons are EXPECT and not ASSERT, so a record
// that goes wrong on writing is still checked on reading and for marks, and one run shows whether
// the directions fail together or apart.
TEST_P(CentralNameOrderTest, BothDirectionsStreamTheStatedNamesInNameOrder) {
  const c::ClassInfo& cls = GetParam().cls();
  // Comparing the vectors whole also settles repeated names. TVeiculosPeriodo declares
  // CodigoOperacao again although its ancestor TVeiculos has it, and the expected list holds that
  // name once, so a second copy in the name-order stream would make the vectors differ in length.
  EXPECT_EQ(NamesWritten(cls, false), GetParam().names) << cls.Name();
  EXPECT_EQ(NamesRead(cls, false), GetParam().names) << cls.Name();
  auto record = cls.Create();
  // A recorder of its own is needed here because NamesWritten hands back names only and drops the
  // marks. Class marks divide a strict stream into its ancestor levels; in name order the fields
  // of the levels are merged into one sequence, so there is no level for a mark to introduce.
  FieldRecorder recorder(false);
  record->WriteComplex(recorder);
  EXPECT_TRUE(recorder.Marks().empty()) << cls.Name() << ": a class mark in name order";
}

// The rows are read when googletest registers the parameterized tests, after static
// initialization, so the table is complete by then. The last argument names each test after its
// record class. Such names must be unique within one prefix and made of letters, digits and
// underscores, so listing a class twice in the table would stop the registration.
INSTANTIATE_TEST_SUITE_P(Stated, CentralNameOrderTest, testing::ValuesIn(kStatedOrders),
                         [](const testing::TestParamInfo<NameOrder>& info) {
                           // The generator has to return a std::string, so one is built explicitly
                           // from the class name. The result becomes the end of the full test name
                           // and can be used in a filter to run a single record.
                           return std::string(info.param.cls().Name());
                         });
// Runs the same test body over the second table. The tables differ in what the contract says about
// the records, not in how they are checked. The separate prefix keeps the generated names apart
// from those of the first table, so a class could stand in both without a clash.
INSTANTIATE_TEST_SUITE_P(DeclaredInNameOrder, CentralNameOrderTest, testing::ValuesIn(kDeclaredInNameOrder),
                         [](const testing::TestParamInfo<NameOrder>& info) {
                           return std::string(info.param.cls().Name());
                         });

// Orders the contract states of two names of a record: the first streams
// before the second in name order.
struct Before {
  // The record class to write. A class may appear in several rows, one for each stated pair;
  // TOperacoes has four.
  c::ClassInfoGetter cls;
  // This name and the next need not be neighbours in the stream. The check is on relative position
  // alone, so other fields may stand between them, and a row says nothing about where in the
  // record the pair lies.
  std::string first;
  std::string second;
};

// Covers single statements about order, including ones on records whose full order is not listed
// above, such as TPontosVeiculos and TRelClientesCompleto. Pairs from fully listed records are
// repeated on purpose as separate cases, so a wrong sorting rule shows up as the very pair it
// turns round.
TEST(CentralNameOrderTest, StatedPairsStreamInTheirOrder) {
  // The pairs sit where sorting rules disagree. "CodigoAlarme" and "CodigoAVL" agree up to the A,
  // then l comes before V once case is ignored, while bytes would put the capital V first.
  // "Percentual" precedes "PERCENT_MANUT" because U sorts before the underscore. "COS_M" precedes
  // "COS_MENOSRELATIVO" because a name that is the beginning of another comes first.
  const Before cases[] = {
      {&ct::TPontosVeiculos::StaticClass, "CodigoAlarme", "CodigoAVL"},
      {&ct::TVeiculosPeriodo::StaticClass, "Regioes", "RFID"},
      {&ct::TVeiculosHistorico::StaticClass, "Regioes", "RFID"},
      {&ct::TEstatistico::StaticClass, "CodigoOperacao", "Codigo_Pai"},
      {&ct::TEstatistico::StaticClass, "CodigoVeiculo", "Codigo_Pai"},
      {&ct::TOperacoes::StaticClass, "TempoLigacaoTrajeto", "Tempo_Max_AlarmePeriodico"},
      {&ct::TOperacoes::StaticClass, "TempoPadraoParada", "Tempo_Min_AlarmePeriodico"},
      {&ct::TOperacoes::StaticClass, "Cor_Max_AlarmePeriodico", "Cor_Min_AlarmePeriodico"},
      {&ct::TOperacoes::StaticClass, "Cor_Min_AlarmePeriodico", "Descricao"},
      {&ct::TOperacoesClientes::StaticClass, "Tempo_Max_AlarmePeriodico", "Tempo_Min_AlarmePeriodico"},
      {&ct::TRelDisponibilidade::StaticClass, "Percentual", "PERCENT_MANUT"},
      {&ct::TEventoAVLS::StaticClass, "Identificador", "IdentificadorPeriferico"},
      {&ct::TRelClientesCompleto::StaticClass, "Cidade", "CNPJ"},
      {&ct::TAvisoNovosAlarmes::StaticClass, "CodigoOperacao", "CodigoOS"},
      {&ct::TAvisoNovosAlarmes::StaticClass, "DataHoraGMT", "DataHora_Original"},
      {&ct::TRelAlarmes::StaticClass, "Distancia", "Evento_Sincronizado"},
      {&ct::TVeiculosOperacao::StaticClass, "Placa", "PlanoViagem"},
      {&ct::TVeiculosOperacao::StaticClass, "UltimaMensagem", "UltimoTempoReal"},
      {&ct::TVeiculosEstatistico::StaticClass, "Operacao", "OpOperador"},
      {&ct::TVeiculosEstatistico::StaticClass, "Operacao", "OpTempoParada"},
      {&ct::TGoogle_Correcoes_Coordenadas::StaticClass, "CODIGO", "CODIGO_CORRECAO"},
      {&ct::TGoogle_Correcoes_Coordenadas::StaticClass, "COS_M", "COS_MENOSRELATIVO"},
      {&ct::TCliRef::StaticClass, "CodigoTipo", "CodVeiculo"},
  };
  for (const Before& c : cases) {
    // The record is written afresh for each row, and the vector must outlive the two iterators
    // taken from it below, which is why it is kept in a named local and not searched as a
    // temporary.
    const std::vector<std::string> names = NamesWritten(c.cls(), false);
    const auto first = std::find(names.begin(), names.end(), c.first);
    const auto second = std::find(names.begin(), names.end(), c.second);
    // Both names have to be found before their positions are compared. std::find gives end() for
    // an absent name, and any real position lies before end(), so without these checks a missing
    // second name would pass as correctly ordered. A failed ASSERT leaves the whole test, so the
    // rows after it are not run.
    ASSERT_NE(first, names.end()) << c.cls().Name() << "." << c.first;
    ASSERT_NE(second, names.end()) << c.cls().Name() << "." << c.second;
    // Comparing iterators is valid because both point into the same vector, whose iterators are
    // random access. The class and the two names are added to the message, since the iterators
    // themselves print as nothing readable.
    EXPECT_LT(first, second) << c.cls().Name() << ": " << c.first << " before " << c.second;
  }
}

// Where the contract states a name's place in name order (from 1), or the
// names a record's name order begins with.
struct Place {
  // The record class whose name-order stream is cut and compared.
  c::ClassInfoGetter cls;
  // The names expected side by side, starting at the given place. A single name states one place;
  // a longer list states an unbroken run, as with the seven names that open TRelAlarmes.
  std::vector<std::string> names;
  // Counts from 1, so it must not be 0: the code subtracts 1 from this unsigned value to get an
  // index, and 0 would wrap round and make the slice start outside the vector. A place of 2 means
  // index 1.
  std::size_t from;  // the place of the first of them
};

// Checks part of the name order where the contract does not give all of it. Names before and after
// the stated run are left open, unlike in the parameterized test, which compares complete lists.
TEST(CentralNameOrderTest, StatedPlacesInNameOrder) {
  const Place cases[] = {
      {&ct::TRelAlarmes::StaticClass,
       {"Agrupamento_1", "Agrupamento_2", "CodigoDispositivoEvento", "CodigoPlanoAlarmeEvento", "DataHora",
        "DataHoraFim", "DataHoraTermino"},
       1},
      {&ct::RastreamentoDispositivoComando::StaticClass, {"CodigoOperacao"}, 2},
      {&ct::RastreamentoPostoControle::StaticClass, {"CodigoEmpresa"}, 4},
  };
  for (const Place& c : cases) {
    const std::vector<std::string> names = NamesWritten(c.cls(), false);
    // Guards the slice below, whose end would otherwise lie past the end of the vector, which is
    // undefined behaviour. For the row with place 4 and one name the record needs at least 4 - 1 +
    // 1 = 4 names; for the opening run of seven at place 1 it needs 1 - 1 + 7 = 7.
    ASSERT_GE(names.size(), c.from - 1 + c.names.size()) << c.cls().Name();
    // Copies the half-open range from index from - 1 up to, but not including, from - 1 plus the
    // number of expected names. For place 2 and one name that is the element at index 1. The casts
    // turn the unsigned sums into signed offsets, which is what vector iterators are moved by.
    const std::vector<std::string> at(names.begin() + static_cast<long>(c.from - 1),
                                      names.begin() + static_cast<long>(c.from - 1 + c.names.size()));
    EXPECT_EQ(at, c.names) << c.cls().Name();
  }
  // Where the two places moved from: fifteenth and last in declaration order.
  EXPECT_EQ(NamesWritten(ct::RastreamentoDispositivoComando::StaticClass(), true).at(14), "CodigoOperacao");
  // The argument true asks for declaration order, in contrast to the loop above. Since class marks
  // are left out of the names, a position in this vector counts fields alone: at(14) is the
  // fifteenth field and back() the last one. Together with the places 4 and 2 above, this shows
  // that name order really moves these fields and does not just repeat the declaration.
  EXPECT_EQ(NamesWritten(ct::RastreamentoPostoControle::StaticClass(), true).back(), "CodigoEmpresa");
}

}  // namespace
