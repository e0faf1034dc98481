#pragma once

// One of the programs started as a process by a test: a uniquely named copy
// of the executable in a fresh folder with its own .dat, no display, its
// standard output and error in files, and a NOTIFY_SOCKET of the test's own
// that receives the program's readiness notifications.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace norvex::test {

class ProgramaTeste {
 public:
  // Copies Executavel into a new folder as "<file name>-<Nome>-<pid>".
  ProgramaTeste(const std::string& Executavel, const std::string& Nome);
  // Kills a process still running and waits for it; the folder is removed
  // unless KeepFolder() was asked (a failing test keeps it).
  ~ProgramaTeste();
  ProgramaTeste(const ProgramaTeste&) = delete;
  ProgramaTeste& operator=(const ProgramaTeste&) = delete;

  const std::string& Pasta() const { return pasta_; }  // with a trailing "/"
  const std::string& NomeArquivo() const { return nome_; }
  std::string Caminho() const { return pasta_ + nome_; }
  std::string Dat() const { return Caminho() + ".dat"; }
  void EscreverDat(const std::string& Conteudo) const;
  std::string LerDat() const;

  // Runs in each started process after fork, before its working folder is
  // set and the copy is executed: a non-zero result ends that process with
  // exit code 125 instead. It may call async-signal-safe functions only (no
  // allocation): what it needs is made before.
  void AntesDoExec(std::function<int()> Preparo) { preparo_ = std::move(Preparo); }

  // Starts a process of the copy; false when fork failed.
  bool Iniciar(const std::vector<std::string>& Argumentos = {});
  // Runs one more process of the copy beside the one started (its output
  // goes to the same files) and waits for its end: its exit code, or nothing
  // when it did not end within the bound (it is killed then).
  std::optional<int> Executar(const std::vector<std::string>& Argumentos, int MaximoMs);
  pid_t Pid() const { return pid_; }
  bool Sinal(int Numero) const;
  // The exit code once the process ended within the bound (a signal that
  // ended it gives 128 + its number); nothing otherwise.
  std::optional<int> AguardarFim(int MaximoMs);
  bool Rodando() const { return pid_ > 0; }
  // SIGTERM, then the process's end within the bound with exit code 0 and
  // the notification STOPPING=1; a test failure for each that is missing.
  void PararComSigterm(int MaximoMs);

  // Waits for a notification (for example "READY=1"); the ones received
  // before are kept and count.
  bool AguardarNotificacao(const std::string& Texto, int MaximoMs);
  std::vector<std::string> Notificacoes() const { return notificacoes_; }

  // Standard output and error of the processes started so far.
  std::string Saida() const;
  std::string Erros() const;

  // Every file below the folder "Logs/<Subpasta>" concatenated; the lines
  // that hold Texto.
  std::string Logs(const std::string& Subpasta = "") const;
  std::vector<std::string> LinhasLog(const std::string& Texto, const std::string& Subpasta = "") const;
  // Waits until at least Quantidade log lines hold Texto.
  bool AguardarLinhaLog(const std::string& Texto, size_t Quantidade, int MaximoMs,
                        const std::string& Subpasta = "") const;
  // Every file of the folder with its bytes, by path (the copy itself left out).
  std::vector<std::pair<std::string, std::string>> Arquivos() const;

  void KeepFolder() { manter_ = true; }

 private:
  void LerNotificacoes(int MaximoMs);
  pid_t Lancar(const std::vector<std::string>& Argumentos);
  std::optional<int> Esperar(pid_t Pid, int MaximoMs);

  std::string pasta_;
  std::string nome_;
  std::string socket_;
  int fdSocket_ = -1;
  pid_t pid_ = -1;
  std::vector<std::string> notificacoes_;
  std::function<int()> preparo_;
  bool manter_ = false;
};

}  // namespace norvex::test
