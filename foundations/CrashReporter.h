#pragma once

// The crash reporter: a small layer of our own that takes the crash-report
// settings of the configuration file. While reporting is switched on it
// catches the fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) and
// std::terminate, writes a report file next to the logs (time, signal,
// backtrace, the names of the log files to attach) and lets the process end
// as the signal would have ended it. It sends nothing over the network: the
// upload settings are kept, not acted on, and the password never appears in
// a report or a log line.
#include <mutex>
#include <string>
#include <vector>

#include "platform/DateTime.h"

namespace norvex {

// The options the configuration routine sets, one write accessor each.
class ICrashReporter {
 public:
  virtual ~ICrashReporter() = default;
  // False when no reporter takes part in the process; nothing is configured then.
  virtual bool ActiveInProcess() const = 0;
  virtual void SetUploadMethod(int value) = 0;  // 3: FTP
  virtual void SetUploadUrl(const std::string& value) = 0;
  virtual void SetUploadUser(const std::string& value) = 0;
  virtual void SetUploadPassword(const std::string& value) = 0;
  virtual void SetUploadPort(int value) = 0;
  virtual void SetDialogKind(int value) = 0;       // 0: no dialog
  virtual void SetBehaviourFlags(int value) = 0;   // a set of flags
  virtual void SetAutoCrashAction(int value) = 0;  // 0: none
  virtual void SetSendOptions(int value) = 0;      // a set of flags; 16 and 32 ask for a screenshot
  // The ";"-separated prefixes of the log files to attach. A report names
  // each as prefix + "yymmdd" + ".log" with the date the report is written,
  // so a crash after midnight attaches that day's files.
  virtual void SetAttachedFiles(const std::string& prefixes) = 0;
  virtual void SetOptionsActive(bool value) = 0;
  // The process-wide switch.
  virtual void SetReportingEnabled(bool value) = 0;
};

// The process's reporter. Its handlers are in place while both the
// process-wide switch and the options' active switch are on.
class CrashReporter final : public ICrashReporter {
 public:
  CrashReporter(const CrashReporter&) = delete;
  CrashReporter& operator=(const CrashReporter&) = delete;

  bool ActiveInProcess() const override { return true; }
  void SetUploadMethod(int value) override;
  void SetUploadUrl(const std::string& value) override;
  void SetUploadUser(const std::string& value) override;
  void SetUploadPassword(const std::string& value) override;
  void SetUploadPort(int value) override;
  void SetDialogKind(int value) override;
  void SetBehaviourFlags(int value) override;
  void SetAutoCrashAction(int value) override;
  void SetSendOptions(int value) override;
  void SetAttachedFiles(const std::string& prefixes) override;
  void SetOptionsActive(bool value) override;
  void SetReportingEnabled(bool value) override;

  // The folder of the report files (created when needed); by default the
  // executable's folder + "Logs/".
  void SetReportFolder(std::string folder);
  bool HandlersInstalled() const;

 private:
  // Kept as given; the upload settings are not acted on.
  struct CrashReportOptions {
    int uploadMethod = 0;
    std::string uploadUrl;
    std::string uploadUser;
    std::string uploadPassword;
    int uploadPort = 21;
    int dialogKind = 0;
    int behaviourFlags = 0;
    int autoCrashAction = 0;
    int sendOptions = 0;
    std::string attachedFiles;
    bool optionsActive = false;
    bool reportingEnabled = false;
  };

  friend CrashReporter& CurrentEurekaLogOptions();
  CrashReporter();
  template <class T, class V>
  void Keep(T CrashReportOptions::*option, V&& value);
  void PrepareLocked();
  void UpdateHandlersLocked();

  mutable std::mutex mutex_;
  CrashReportOptions options_;
  std::string folder_;
  bool installed_ = false;
};

// The reporter of the process (it lives to the end of the process).
CrashReporter& CurrentEurekaLogOptions();

// The attached-file names a report written on `day` lists for the given
// ";"-separated prefixes: "A;B" on 14 Dec 2026 gives
// "A261214.log;B261214.log", an empty list "261214.log".
std::string CrashReportAttachedFileNames(const std::string& prefixes, TDateTime day);

}  // namespace norvex
