#pragma once

// TdmTunelMQ: the intake of one "Acumular" request, a packet of a
// multi-packet download that the tunnel forwards. It finds the thread that
// collects the download and feeds it the packet, or starts a new collector
// for the first packet of an alarm (event) download, or, on a replica, for
// the first packet of a history download. Both editions use it with their
// own header bytes and collector command.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "controller/uThreadProcessador.h"

namespace norvex {

struct TParametrosAcumular {
  std::string CabecalhosAlarme;      // the header bytes of an alarm (event) download
  std::string IdentificadorColetor;  // the command of the collector it starts
};

// Wexlor: alarm downloads "f" and "h", collected by "246".
inline const TParametrosAcumular kAcumularSerial{"fh", "246"};
// Tandrel: event downloads $1C, collected by "247".
inline const TParametrosAcumular kAcumularAPC{"\x1C", "247"};

class TdmTunelMQ {
 public:
  TdmTunelMQ(std::shared_ptr<IControleComandos> Controle, TParametrosAcumular Parametros);

  // One packet; NumeroSerieMobile, IDThread and TunelOrigem are not used.
  // Request thread; raises nothing.
  void Acumular(const std::string& NumeroSerie, const std::string& NumeroSerieMobile, int64_t IDThread,
                int32_t Periferico, const std::string& Mensagem, int32_t CodigoComando,
                const std::string& Informacao, const std::string& TunelOrigem);

  // The download's progress to "DBClient" ("Acumular").
  void AcumularRemoto(int32_t CodigoComando, const std::string& Informacao);

 private:
  const std::shared_ptr<IControleComandos> controle_;
  const TParametrosAcumular parametros_;
};

// A new pending command of the server's own, as the device-message code and
// the download intake make them: no user, technology "10", the device kind
// as the tunnel reported it.
std::unique_ptr<contracts::device::ListaNovasPendenciasDispositivos> NovaPendenciaDispositivo(
    int32_t Codigo, const std::string& NumeroSerie, const std::string& IdentificadorComando, int32_t Periferico);

// The packet position of "n de m" (blanks around the numbers allowed; a part
// that is no number gives 0; without "de" n is 0 and m is read from the
// second character on).
void LerInformacao(std::string_view Informacao, int32_t& PacoteAtual, int32_t& PacoteTotal);

}  // namespace norvex
