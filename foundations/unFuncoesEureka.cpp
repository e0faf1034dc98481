#include "foundations/unFuncoesEureka.h"

#include "platform/Text.h"

namespace norvex {

namespace {

constexpr const char* kSecao = "EurekaLog";

// The crash reporter's own values for the options set here.
constexpr int kMetodoEnvioFTP = 3;
constexpr int kDialogoNenhum = 0;
constexpr int kOpcoesComportamento = 88;
constexpr int kAcaoCrashAutomatico = 0;
constexpr int kOpcoesEnvioComTela = 880;  // with the screenshot flags 16 and 32
constexpr int kOpcoesEnvioSemTela = 832;

}  // namespace

void ConfigurarEurekaLog(const TIniFile& ini) { ConfigurarEurekaLog(ini, CurrentEurekaLogOptions()); }

void ConfigurarEurekaLog(const TIniFile& ini, ICrashReporter& reporter) {
  try {
    if (!reporter.ActiveInProcess()) return;
    const bool ativo = ini.ReadBool(kSecao, "Ativo", false);
    if (ativo) {
      const bool enviarFTP = ini.ReadBool(kSecao, "EnviarFTP", false);
      const std::string url = ini.ReadString(kSecao, "url", "");
      const std::string usuario = ini.ReadString(kSecao, "user", "");
      const std::string senha = ini.ReadString(kSecao, "password", "");
      const int porta = ini.ReadInteger(kSecao, "port", 21);
      if (enviarFTP) reporter.SetUploadMethod(kMetodoEnvioFTP);
      reporter.SetUploadUrl(url);
      reporter.SetUploadUser(usuario);
      reporter.SetUploadPassword(senha);
      reporter.SetUploadPort(porta);
      reporter.SetDialogKind(kDialogoNenhum);
      reporter.SetBehaviourFlags(kOpcoesComportamento);
      reporter.SetAutoCrashAction(kAcaoCrashAutomatico);
      const bool printScreen = ini.ReadBool(kSecao, "PrintSreen", false);  // the key is spelled so
      reporter.SetSendOptions(printScreen ? kOpcoesEnvioComTela : kOpcoesEnvioSemTela);
      // Only the prefixes: the reporter adds the date of the day it writes
      // a report, so the names still match the logs after midnight.
      reporter.SetAttachedFiles(Trim(ini.ReadString(kSecao, "Arquivos", "")));
    }
    reporter.SetReportingEnabled(ativo);
    reporter.SetOptionsActive(ativo);
  } catch (...) {
    // A crash-report setting never stops the program's start.
  }
}

}  // namespace norvex
