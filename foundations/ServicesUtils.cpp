/*
 * Asks systemd over the system D-Bus how a unit stands and folds the answer into a small status
 * number. ObterStatusServico queries a source for the unit's two states and passes the active one
 * to EstadoDe; the overload without a source uses a systemd one of its own. Failures on the way
 * end as 0, so a caller cannot tell a missing unit from a bus out of reach.
 */
#include "foundations/ServicesUtils.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <string_view>

namespace norvex {

namespace {

constexpr uint64_t kTempoLimiteUs = 2'000'000;  // each D-Bus call

class FonteSystemd : public IServiceStateSource {
 public:
  std::optional<TEstadoUnidade> Consultar(const std::string& Unidade) override {
    // A private connection per query: sd-bus objects belong to one thread.
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return std::nullopt;
    std::optional<TEstadoUnidade> estado;
    char* path = nullptr;
    // The encoding escapes what an object path may not hold: "ssh.service" ends the path as
    // "ssh_2eservice".
    if (sd_bus_set_method_call_timeout(bus, kTempoLimiteUs) >= 0 &&
        sd_bus_path_encode("/org/freedesktop/systemd1/unit", Unidade.c_str(), &path) >= 0) {
      TEstadoUnidade lido;
      // Both properties or nothing: a half-read pair would hand on an empty state as if it were
      // real.
      if (LerPropriedade(bus, path, "LoadState", lido.LoadState) &&
          LerPropriedade(bus, path, "ActiveState", lido.ActiveState))
        estado = std::move(lido);
    }
    std::free(path);
    sd_bus_flush_close_unref(bus);
    return estado;
  }

 private:
  static bool LerPropriedade(sd_bus* bus, const char* path, const char* nome, std::string& valor) {
    sd_bus_error erro = SD_BUS_ERROR_NULL;
    char* texto = nullptr;
    const int r = sd_bus_get_property_string(bus, "org.freedesktop.systemd1", path, "org.freedesktop.systemd1.Unit",
                                             nome, &erro, &texto);
    sd_bus_error_free(&erro);
    if (r < 0 || texto == nullptr) {
      std::free(texto);
      return false;
    }
    valor = texto;
    std::free(texto);
    return true;
  }
};

int32_t EstadoDe(std::string_view activeState) {
  if (activeState == "inactive" || activeState == "failed") return 1;
  if (activeState == "activating") return 2;
  if (activeState == "deactivating") return 3;
  if (activeState == "active" || activeState == "reloading") return 4;
  return 0;
}

}  // namespace

std::unique_ptr<IServiceStateSource> CriarFonteSystemd() { return std::make_unique<FonteSystemd>(); }

int32_t ObterStatusServico(IServiceStateSource& Fonte, const std::string& NomeServico, const std::string& Maquina) {
  // Only this machine's service manager is reachable.
  if (!Maquina.empty()) return 0;
  try {
    const std::optional<TEstadoUnidade> estado = Fonte.Consultar(NomeServico + ".service");
    // systemd reports a unit it has no file for as inactive, so without this test a missing
    // service would count as stopped, 1.
    if (!estado || estado->LoadState == "not-found") return 0;
    return EstadoDe(estado->ActiveState);
  } catch (...) {
    return 0;
  }
}

int32_t ObterStatusServico(const std::string& NomeServico, const std::string& Maquina) {
  try {
    FonteSystemd fonte;
    return ObterStatusServico(fonte, NomeServico, Maquina);
  } catch (...) {
    return 0;
  }
}

}  // namespace norvex
