#pragma once

// The state of a service as the service manager reports it: 1 stopped,
// 2 start pending, 3 stop pending, 4 running; 0 when it cannot be had.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace norvex {

// What the service manager knows of one unit.
struct TEstadoUnidade {
  std::string LoadState;    // "loaded", "not-found", ...
  std::string ActiveState;  // "active", "inactive", "activating", ...
};

// Where the states come from: systemd in the program, a fake in tests.
class IServiceStateSource {
 public:
  virtual ~IServiceStateSource() = default;
  // The unit's states, or nothing when they cannot be had. Never raises.
  virtual std::optional<TEstadoUnidade> Consultar(const std::string& Unidade) = 0;
};

// systemd over the system D-Bus; every call bounded by a 2-second time-out.
std::unique_ptr<IServiceStateSource> CriarFonteSystemd();

// The state of NomeServico + ".service" on this machine (Maquina empty); a
// remote machine, a missing unit or any error gives 0. Never raises.
int32_t ObterStatusServico(const std::string& NomeServico, const std::string& Maquina);
int32_t ObterStatusServico(IServiceStateSource& Fonte, const std::string& NomeServico, const std::string& Maquina);

}  // namespace norvex
