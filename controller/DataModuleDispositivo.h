#pragma once

// TDMDispositivo: the per-command data module. Each command thread makes one
// for its device; it holds the per-device logger, which writes below
// "Logs/QuadrelAVLS/" in a folder of the device's own and takes the main
// logger's level at creation and every 300 s afterwards. The editions derive
// their modules from it (TDMSerial, TDMAPC).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundations/NorvexLogger.h"

namespace norvex {

class TDMDispositivo {
 public:
  // The module's form data: the logger's settings.
  explicit TDMDispositivo(TNorvexLogger::Ambiente Ambiente = {});
  virtual ~TDMDispositivo();
  TDMDispositivo(const TDMDispositivo&) = delete;
  TDMDispositivo& operator=(const TDMDispositivo&) = delete;

  // The module's own creation step, run by Criar before the base gives the
  // logger its per-device folder and the main level (TDMSerial reads
  // [Log] Level here). The base has none.
  virtual void DataModuleCreate() {}

  // Makes the module of a class for one device: the class's constructor and
  // creation step, then the per-device folder, the routine "Iniciando
  // Servidores" on the new logger with the main level copied in between, and
  // the copy every 300 s from then on.
  static std::unique_ptr<TDMDispositivo> Criar(
      const std::function<std::unique_ptr<TDMDispositivo>(const TNorvexLogger::Ambiente&)>& Classe,
      const std::string& NumeroSerie, const std::shared_ptr<const TNorvexLogger>& Principal,
      const TNorvexLogger::Ambiente& Ambiente);

  const std::shared_ptr<TNorvexLogger>& Logger() const { return Logger_; }

  // Copies the main logger's level into the module's logger.
  void TimerAtualizarLogTimer();

 private:
  std::shared_ptr<TNorvexLogger> Logger_;
  std::shared_ptr<const TNorvexLogger> principal_;
};

// What makes a data module of an edition's class (RetornaClasseDataModule).
using TClasseDataModule = std::function<std::unique_ptr<TDMDispositivo>(const TNorvexLogger::Ambiente&)>;

template <class T>
TClasseDataModule ClasseDataModule() {
  return [](const TNorvexLogger::Ambiente& Ambiente) -> std::unique_ptr<TDMDispositivo> {
    return std::make_unique<T>(Ambiente);
  };
}

// How often the per-device logger takes the main level.
inline constexpr uint32_t kIntervaloAtualizarLogMs = 300000;

// The device's folder below the executable's: "Logs/QuadrelAVLS/" and one
// folder name made of the serial number. Bytes A-Z, a-z, 0-9, ".", "_" and
// "-" stay, every other byte becomes "%XX"; "", "." and ".." become "%",
// "%2E" and "%2E%2E"; a name over 200 bytes keeps its first 191, then "~"
// and the 8 hexadecimal digits of the serial's FNV-1a hash (32 bits).
std::string PastaLogDispositivo(std::string_view NumeroSerie);

}  // namespace norvex
