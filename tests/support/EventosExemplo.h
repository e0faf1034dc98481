#pragma once

// The worked event records of the passenger counters in hex, the events
// they decode to as the broker carries them (offset -3), and the bodies of
// device A000's reports: shared by the edition's unit tests, the end-to-end
// and chaos tests of Tandrel and the benchmark. Nothing but the standard
// library.
#include <cstdint>
#include <string>

namespace norvex::test {

// The worked event records: T1 (12/03/2026 10:20:30, serial 42, a 9-byte
// badge, odometer in 4 bytes, hour meter in 2, 15 people, rule $C5 with the
// groups 0304 0A01) and T2 (31/12/2060 23:59:59, longitude 600, latitude
// -600, no badge or meters, 3 people, rule $05 with the groups 35 10).
inline const std::string kT1 =
    "002F002A00000A141E0C031A01AAF0E000D7262000000000097856341200000000FF040001E2400203E8000FC503040A01";
inline const std::string kT2 = "001E002B0000173B3B1F0C3C00000258FFFFFDA8000000000000000003053510";

// The two events as the broker carries them.
inline const std::string kE1 =
    "{\"DataHora\":46093.3059027778,\"DataHoraGMT\":46093.4309027778,\"Hodometro\":123456,\"Horimetro\":1000,"
    "\"Informacoes_Dinamicas\":[{\"Porta\":\"1\",\"QtdeEntrada\":6,\"QtdeSaida\":8},{\"Porta\":\"3\","
    "\"QtdeEntrada\":20,\"QtdeSaida\":2}],\"Latitude\":-23500000,\"Longitude\":-46633333,\"Motorista\":"
    "\"00000012345678\",\"QtdePessoas\":15,\"Serial_Sincronizacao\":42}";
inline const std::string kE2 =
    "{\"DataHora\":29449.8749884259,\"DataHoraGMT\":29449.9999884259,\"Hodometro\":0,\"Horimetro\":0,"
    "\"Informacoes_Dinamicas\":[{\"Porta\":\"1\",\"QtdeEntrada\":3,\"QtdeSaida\":5},{\"Porta\":\"3\","
    "\"QtdeEntrada\":1,\"QtdeSaida\":0}],\"Latitude\":1000,\"Longitude\":-1000,\"Motorista\":\"\","
    "\"QtdePessoas\":3,\"Serial_Sincronizacao\":43}";

// The body of "APCInserirEventos" for device A000 with the events (JSON).
inline std::string CorpoEventos(const std::string& Eventos, bool TipoBaixa) {
  return std::string("{\"NumeroSerie\":\"A000\",\"Tecnologia\":\"10\",\"IdentificadorDispositivo\":\"28\","
                     "\"InformacaoAdicional\":\"\",\"TipoBaixa\":") +
         (TipoBaixa ? "true" : "false") + ",\"ListaEventos\":[" + Eventos + "]}";
}

// The "X" of a command of device A000 as the server reports it, without a
// retry time.
inline std::string StatusXAPC(int32_t Codigo, const std::string& Servidor = "tandrel") {
  return "{\"CodigoPendencia\":" + std::to_string(Codigo) +
         ",\"StatusPendencia\":\"X\",\"TempoTimeout\":0,\"IdentificadorServidor\":\"" + Servidor +
         "\",\"NumeroSerie\":\"A000\",\"IdentificadorDispositivo\":\"28\",\"IdentificadorTecnologia\":\"10\"}";
}

}  // namespace norvex::test
