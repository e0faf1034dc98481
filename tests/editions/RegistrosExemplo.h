#pragma once

// The events of the worked statistics records of the serial devices and the
// summaries the tests compare records by.
#include <string>

#include "contracts/device/DBDispositivos_Intf.h"
#include "platform/Format.h"
#include "support/PacotesSerial.h"

namespace norvex::test {

inline const char kEventosR03[] =
    "46:0:300 48:0:600 16:7:784 38:2:60 40:1:30 52:3:0 54:4:0 50:5:256 36:6:0 28:8:256 30:9:512 14:10:300 "
    "42:165:1063 44:18:837 18:103:2748 56:12:120 60:13:240";
inline const char kEventosR64[] =
    "46:0:12544 48:0:21080 16:7:784 38:2:60 40:1:30 52:3:0 54:4:0 50:5:256 36:6:0 28:8:256 30:9:512 14:10:300 "
    "42:45:1063 44:18:837 18:103:2748";

// The record's events as "Identificador:Quantidade:Tempo", in order.
inline std::string TextoEventos(const contracts::device::TEstatisticoAVLS& r) {
  std::string texto;
  const auto* eventos = r.GetEventos();
  for (int i = 0; eventos != nullptr && i < eventos->GetCount(); ++i) {
    const auto* e = eventos->GetItems(i);
    if (!texto.empty()) texto += ' ';
    texto += std::to_string(e->Identificador()) + ":" + std::to_string(e->Quantidade()) + ":" +
             std::to_string(e->Tempo());
  }
  return texto;
}

inline std::string Giro(const contracts::device::TEstatisticoAVLS& r) {
  const auto* g = r.GetTempoFaixaGiro();
  if (g == nullptr) return "";
  return Format("%d/%d/%d/%d/%d",
                {g->TempoFaixaGiro1(), g->TempoFaixaGiro2(), g->TempoFaixaGiro3(), g->TempoFaixaGiro4(),
                 g->TempoFaixaGiro5()});
}

inline std::string Velocidade(const contracts::device::TEstatisticoAVLS& r) {
  const auto* v = r.GetTempoFaixaVelocidade();
  if (v == nullptr) return "";
  return Format("%d/%d/%d/%d/%d/%d",
                {v->TempoFaixaVelocidade1(), v->TempoFaixaVelocidade2(), v->TempoFaixaVelocidade3(),
                 v->TempoFaixaVelocidade4(), v->TempoFaixaVelocidade5(), v->TempoFaixaVelocidade6()});
}

// Every field a decoder fills, on one line.
inline std::string Resumo(const contracts::device::TEstatisticoAVLS& r) {
  return Format("GMT %.10f local %.10f Versao %d Parcial %s IDPacote %d Intervalo %d Hodometro %d Movimento %d "
                "Maxima %d Giro %s Velocidade %s Freio %d Tipo %d Motorista [%s] Lat %d Lon %d Eventos %s",
                {r.DataHoraGMT(), r.DataHora(), r.Versao(), r.Parcial() ? "True" : "False", r.IDPacote(),
                 r.Intervalo(), r.HodometroAcumulado(), r.TempoMovimento(), r.VelocidadeMaxima(), Giro(r),
                 Velocidade(r), r.QtdeFreioPe(), r.Tipo(), r.Motorista(), r.Latitude(), r.Longitude(), TextoEventos(r)});
}

}  // namespace norvex::test
