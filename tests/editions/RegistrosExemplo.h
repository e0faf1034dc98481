/*
 * Holds fixed statistics records as hex text, with event lists in the form TextoEventos writes,
 * and turns a decoded record into one line of text. A test can pass a record to Resumo and compare
 * a single string instead of many fields. Resumo takes its variable parts from TextoEventos, Giro
 * and Velocidade, each of which copes with a record that lacks that part. The functions only read
 * the record, so they can be called in any order.
 */
#pragma once

// The worked statistics records of the serial devices and the summaries the
// tests compare records by.
#include <string>

#include "contracts/device/DBDispositivos_Intf.h"
#include "platform/Format.h"

namespace norvex::test {

// A type "03" record of 15/06/2026 14:45:53 GMT with every field set.
inline const std::string kR03 =
    "03AE0F061A2D0012D644312C525807A3105C3402403C01201E03040571005A106420C8312C41F45258600A7014A01EB028C032003C060B08"
    "21000952000A012C017856341200000000FF0C00780D00F001AAF0E000D726200000000000000000";
// The same record as type "02": no position.
inline const std::string kR02 = "02" + kR03.substr(2, 158);
// A 64-byte record of the same instant.
inline const std::string kR64 =
    "0E0F061A0F0012D64431005258072310DC3402403C01201E03040571005A106420C8312C41F45258600A7014A01EB028C032012C060B08010"
    "00902000A012C00";

inline const char kEventosR03[] =
    "46:0:300 48:0:600 16:7:784 38:2:60 40:1:30 52:3:0 54:4:0 50:5:256 36:6:0 28:8:256 30:9:512 14:10:300 "
    "42:165:1063 44:18:837 18:103:2748 56:12:120 60:13:240";
// Two entries shorter than kEventosR03: 56 and 60 are absent. Tempo of 46 and 48 also differs
// (12544 and 21080 against 300 and 600), as does Quantidade of 42 (45 against 165).
inline const char kEventosR64[] =
    "46:0:12544 48:0:21080 16:7:784 38:2:60 40:1:30 52:3:0 54:4:0 50:5:256 36:6:0 28:8:256 30:9:512 14:10:300 "
    "42:45:1063 44:18:837 18:103:2748";

// The record's events as "Identificador:Quantidade:Tempo", in order.
inline std::string TextoEventos(const contracts::device::TEstatisticoAVLS& r) {
  std::string texto;
  const auto* eventos = r.GetEventos();
  // The null test comes before GetCount, so a record with no event list gives the same empty text
  // as one whose list is empty.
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
  // Empty text keeps a missing part distinct from one whose bands are all zero, "0/0/0/0/0".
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
  // Values match placeholders by position, so a new field goes in at the same place in both lists.
  return Format("GMT %.10f local %.10f Versao %d Parcial %s IDPacote %d Intervalo %d Hodometro %d Movimento %d "
                "Maxima %d Giro %s Velocidade %s Freio %d Tipo %d Motorista [%s] Lat %d Lon %d Eventos %s",
                {r.DataHoraGMT(), r.DataHora(), r.Versao(), r.Parcial() ? "True" : "False", r.IDPacote(),
                 r.Intervalo(), r.HodometroAcumulado(), r.TempoMovimento(), r.VelocidadeMaxima(), Giro(r),
                 Velocidade(r), r.QtdeFreioPe(), r.Tipo(), r.Motorista(), r.Latitude(), r.Longitude(), TextoEventos(r)});
}

}  // namespace norvex::test
