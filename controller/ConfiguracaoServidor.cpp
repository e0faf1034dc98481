/*
 * Moves the server settings between a settings page, the running controller and its ini file.
 * Restoring fills the page from the controller; applying checks the two time-out texts, validates
 * the rest with the user, then updates controller and file side by side and finally passes the
 * broker settings to Gerente. Validation compares the page with the settings still in force, so it
 * has to run before the first setter. A refusal at any check leaves controller and file as they
 * were.
 */
#include "controller/ConfiguracaoServidor.h"

#include <algorithm>
#include <cmath>

#include "platform/IniFile.h"
#include "platform/Text.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;

namespace {

constexpr int32_t kPortaMinima = 1024;

int32_t MinutosNaPagina(TDateTime dias) {
  // 00:05:00 is 4.99999... minutes as a fraction of a day.
  const double minutos = std::round(DiasParaMinutos(dias));
  // Clamping happens while the value is still a double, so the cast only sees numbers within the
  // time-out limits.
  return static_cast<int32_t>(std::clamp<double>(minutos, kTimeOutMinimoMin, kTimeOutMaximoMin));
}

// The page holds the level as a plain number; one that matches neither warning nor error counts as
// debug.
TLogLevel NivelDaPagina(int32_t indice) {
  switch (indice) {
    case stWarning: return stWarning;
    case stError: return stError;
    default: return stDebug;
  }
}

}  // namespace

// Stops at the first invalid field with an error, then asks at most one question. With a changed
// identifier, the answer to that question is the result, and the host and port are not compared.
bool ValidarConfiguracao(const TDMControleDispositivo& Controle, IPrompt& Prompt, const std::string& Identificador,
                         const std::string& Host, int32_t Porta) {
  if (Porta < kPortaMinima) {
    Prompt.Erro("Favor informar uma porta maior do que 1024!");
    return false;
  }
  if (Trim(Identificador).empty()) {
    Prompt.Erro(std::string("A informação de um identificador para o servidor é obrigatório!"_ansi));
    return false;
  }
  if (Trim(Host).empty()) {
    Prompt.Erro(std::string("A informação de um endereço para o servidor é obrigatório!"_ansi));
    return false;
  }
  // Holding the shared pointer keeps these settings alive while a prompt is open, even if the
  // controller gets new ones meanwhile.
  const std::shared_ptr<const TConfigServidoresStomp> atual = Controle.ConfigStomp();
  if (!SameText(Identificador, atual->Identificador)) {
    return Prompt.Confirmar(std::string(
        "Cuidado!!!\r\rAlteração de identificação do servidor único pode fazer \rcom que mais de um servidor "
        "trate a mesma mensagem \rcausando informações duplicadas no sistema.\r\rDeseja continuar?"_ansi));
  }
  // Reached only with an unchanged identifier, so an equal host and port leave nothing to confirm.
  if (SameText(Host, atual->IP) && Porta == atual->Porta) return true;
  return Prompt.Confirmar(std::string(
      "Cuidado!!!\r\rAlteração de configuração de IP e/ou Porta do ActiveMQ \rpode fazer com que informações não "
      "sejam passadas para o ActiveMQ\rou até mesmo que informações indesejadas sejam enviadas para o ambiente de "
      "produção! \r Favor certificar que a opção 'REPLICAÇÃO' está ligada\"\r\rDeseja continuar?"_ansi));
}

TPaginaConfiguracao RestaurarConfiguracao(const TDMControleDispositivo& Controle, bool NivelLogBrokerProprio) {
  TPaginaConfiguracao pagina;
  pagina.NivelLog = Controle.Logger()->LogLevel();
  pagina.TimeOutDBD = MinutosNaPagina(Controle.TimeOutDB());
  pagina.TimeOutTunel = MinutosNaPagina(Controle.TimeOut());
  pagina.TextoTimeOutDBD = IntToStr(pagina.TimeOutDBD);
  pagina.TextoTimeOutTunel = IntToStr(pagina.TimeOutTunel);
  pagina.Replicado = Controle.Replicado();
  const std::shared_ptr<const TConfigServidoresStomp> config = Controle.ConfigStomp();
  pagina.Identificador = config->Identificador;
  pagina.Host = config->IP;
  pagina.Porta = IntToStr(config->Porta);
  pagina.Aplicacao = config->TopicoLeitura;
  if (NivelLogBrokerProprio) {
    // Any level other than warning or debug shows as "stError", unlike NivelDaPagina, which falls
    // back to debug.
    switch (Controle.logLeitor()->LogLevel()) {
      case stWarning: pagina.NivelLogBroker = "stWarning"; break;
      case stDebug: pagina.NivelLogBroker = "stDebug"; break;
      default: pagina.NivelLogBroker = "stError"; break;
    }
  }
  pagina.IntervaloHorarioVerao = std::clamp(Controle.TempoConsulta(), kIntervaloMinimoHoras, kIntervaloMaximoHoras);
  return pagina;
}

bool AplicarConfiguracao(TDMControleDispositivo& Controle, const TPaginaConfiguracao& Pagina, IPrompt& Prompt,
                         const TVarianteConfiguracao& Variante) {
  // Text that is no number becomes port 0, which fails the minimum port check and so is reported
  // there.
  const int32_t porta = StrToIntDef(Trim(Pagina.Porta), 0);
  // The host is stored trimmed too: a blank around it would reach the
  // connection and the file.
  const std::string host = Trim(Pagina.Host);
  // Trimmed before validation, so that an added blank does not count as a changed identifier.
  const std::string identificador = Trim(Pagina.Identificador);
  if (!ValidarConfiguracao(Controle, Prompt, identificador, host, porta)) return false;

  Controle.SetTimeOut(MinutosParaDias(Pagina.TimeOutTunel));
  Controle.SetTimeOutDB(MinutosParaDias(Pagina.TimeOutDBD));

  TIniFile ini(*Controle.Ambiente().ArquivoConfiguracao);
  Controle.SetReplicado(Pagina.Replicado);
  ini.WriteBool("Configuracao", "Replicado", Pagina.Replicado);
  // Both times are written as the controller now holds them, so this has to follow the setters
  // above.
  ini.WriteTime("Configuracao", "TimeOutDB", Controle.TimeOutDB());
  ini.WriteTime("Configuracao", "TimeOut", Controle.TimeOut());

  // Starts from a copy of the current settings so that those not assigned here, such as
  // TopicoLeitura, survive.
  TConfigServidoresStomp config = *Controle.ConfigStomp();
  config.IP = host;
  config.Porta = porta;
  config.Identificador = identificador;
  Controle.SetConfigStomp(config);
  ini.WriteString("ActiveMQ", "IP", config.IP);
  ini.WriteInteger("ActiveMQ", "Porta", config.Porta);
  ini.WriteString("ActiveMQ", "Identificador", config.Identificador);
  if (Variante.NivelLogBrokerProprio) ini.WriteString("ActiveMQ", "LogLevel", Pagina.NivelLogBroker);

  Controle.SetTempoConsulta(
      std::clamp(Pagina.IntervaloHorarioVerao, kIntervaloMinimoHoras, kIntervaloMaximoHoras));
  // Reads back the clamped interval, so the file never receives the raw number from the page.
  ini.WriteInteger("HorarioVerao", "TempoConsulta", Controle.TempoConsulta());

  const TLogLevel nivel = NivelDaPagina(Pagina.NivelLog);
  Controle.Logger()->SetLogLevel(nivel);
  ini.WriteString("Log", "Level", LogLevelToStr(nivel));
  Controle.LogProcessar()->SetLogLevel(nivel);

  // With a broker level of its own, the page's general level leaves the reader and writer logs
  // alone and only the separate level goes to Gerente. Otherwise all of them follow the general
  // level.
  TLogLevel nivelBroker = nivel;
  if (Variante.NivelLogBrokerProprio) {
    nivelBroker = StrToLogLevel(Pagina.NivelLogBroker);
  } else {
    Controle.logLeitor()->SetLogLevel(nivel);
    Controle.logEscritor()->SetLogLevel(nivel);
  }
  // Must come after SetConfigStomp, or Gerente would be given the previous host, port and
  // identifier.
  Controle.Gerente().AtualizarConfiguracaoStomp(*Controle.ConfigStomp(), nivelBroker);
  return true;
}

// Accepts a bare hour from 0 to 23, such as "5", or text that reads as a time. Only the verdict is
// returned; the parsed value is dropped.
bool LeComoHora(const std::string& Texto) {
  int32_t horas = 0;
  if (TryStrToInt(Trim(Texto), horas) && horas >= 0 && horas <= 23) return true;
  TDateTime valor = 0;
  return TryStrToTime(Texto, valor);
}

void BotaoRestaurar(const TDMControleDispositivo& Controle, IPaginaConfiguracao& Pagina, bool NivelLogBrokerProprio) {
  Pagina.Escrever(RestaurarConfiguracao(Controle, NivelLogBrokerProprio));
  // Cleared after the fields are written, so that a change mark set by the writing itself does not
  // remain.
  Pagina.SetAlterada(false);
}

void BotaoAplicar(TDMControleDispositivo& Controle, IPaginaConfiguracao& Pagina, IPrompt& Prompt,
                  const TVarianteConfiguracao& Variante) {
  // One reading of the page serves both the checks and the applying. The first bad time-out text
  // gets the message and the focus, and nothing is applied.
  const TPaginaConfiguracao valores = Pagina.Ler();
  if (!LeComoHora(valores.TextoTimeOutDBD)) {
    Prompt.Mensagem(std::string("Tempo de TimeOut DBD é inválido"_ansi));
    Pagina.Focar(TCampoConfiguracao::TimeOutDBD);
    return;
  }
  if (!LeComoHora(valores.TextoTimeOutTunel)) {
    Prompt.Mensagem(Variante.TimeOutTunelInvalido);
    Pagina.Focar(TCampoConfiguracao::TimeOutTunel);
    return;
  }
  // If validation fails or the user declines, the page stays marked as changed and keeps its
  // entries.
  if (AplicarConfiguracao(Controle, valores, Prompt, Variante)) Pagina.SetAlterada(false);
}

}  // namespace norvex
