#pragma once

// The worked records and packets of the serial devices, in hexadecimal, and
// the transfer packets built around them: shared by the edition's unit tests
// and the end-to-end tests of Wexlor. Nothing but the standard library.
#include <cstdio>
#include <string>

namespace norvex::test {

// A type "03" statistics record of 15/06/2026 14:45:53 GMT with every field set.
inline const std::string kR03 =
    "03AE0F061A2D0012D644312C525807A3105C3402403C01201E03040571005A106420C8312C41F45258600A7014A01EB028C032003C060B08"
    "21000952000A012C017856341200000000FF0C00780D00F001AAF0E000D726200000000000000000";
// The same record as type "02": no position.
inline const std::string kR02 = "02" + kR03.substr(2, 158);
// A 64-byte statistics record of the same instant.
inline const std::string kR64 =
    "0E0F061A0F0012D64431005258072310DC3402403C01201E03040571005A106420C8312C41F45258600A7014A01EB028C032012C060B08010"
    "00902000A012C00";

// One alarm of header $67: 12/03/2026 10:20:30 GMT, synchronizer 7, the
// badge in its binary form, odometer, hour meter and two dynamic items.
inline const std::string kRA =
    "002E002A00070A141E0C031A01AAF0E000D726203C050210097856341200000000FF040001E2400203E8020201000105";

// Four hexadecimal digits of a 16-bit number.
inline std::string Hexa4(int Valor) {
  char texto[5];
  std::snprintf(texto, sizeof texto, "%04X", static_cast<unsigned>(Valor) & 0xFFFF);
  return texto;
}

// Packet n of m of a transfer of the header ("f": an alarm download, "e": a
// statistics download) carrying the bytes, all in hex.
inline std::string Pacote(const std::string& Cabecalho, int n, int m, const std::string& Bytes) {
  return "5B" + Cabecalho + Hexa4(n) + Hexa4(m) + Hexa4(static_cast<int>(Bytes.size() / 2)) + "0000" + Bytes;
}
inline std::string PacoteAlarme(int n, int m, const std::string& Bytes, const std::string& Cabecalho = "66") {
  return Pacote(Cabecalho, n, m, Bytes);
}
inline std::string PacoteEstatistico(int n, int m, const std::string& Bytes) { return Pacote("65", n, m, Bytes); }

}  // namespace norvex::test
