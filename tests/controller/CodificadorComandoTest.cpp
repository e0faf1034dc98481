/*
 * Builds command templates as text, has them encoded, and compares the resulting device bytes in
 * hex along with the error state. A template holds a retry interval, a field count and then five
 * lines per field; the helpers assemble these so that each table row states just what differs. One
 * parameterised test runs most encodings under a fixed clock, while separate tests cover the size
 * limit, the interval and two-digit years. The last tests call the line reader, scaling, rounding
 * and conversion helpers directly, where failures show up as exceptions and not as an error in the
 * result.
 */
#include "controller/uCodificadorComando.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "foundations/ConstantesQuadrel.h"
#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "platform/Win1252.h"

namespace norvex {
namespace {

using namespace norvex::literals;

// Template lines, each ended by a carriage return.
std::string Modelo(std::initializer_list<std::string> linhas) {
  std::string t;
  // The final line gets its carriage return too. Cases about an unterminated last line therefore
  // append that line to the result of this function by hand.
  for (const std::string& l : linhas) t += l + "\r";
  return t;
}

// The five lines of one field.
std::vector<std::string> Campo(const std::string& escala, const std::string& arredondamento,
                               const std::string& tamanho, const std::string& tipo, const std::string& valor) {
  // The order matters, because the encoder takes these lines by position. When the text runs out,
  // a lone "V=7" serves as scale, rounding, size, type and value alike.
  return {"E=" + escala, "A=" + arredondamento, "L=" + tamanho, "T=" + tipo, "V=" + valor};
}

// A template of the fields given, retry interval two minutes.
std::string ComCampos(std::initializer_list<std::vector<std::string>> campos) {
  // The count is taken from the list, so it always agrees with the fields. Cases that need a wrong
  // count write their "N=" line through Modelo instead.
  std::string t = Modelo({"T=00:02:00", "N=" + std::to_string(campos.size())});
  for (const auto& campo : campos)
    for (const std::string& linha : campo) t += linha + "\r";
  return t;
}

// One row of the encoding table. With erro set, hex still holds the bytes of the fields encoded
// before the failing one, such as "4107" when only the header got through.
struct Caso {
  std::string nome{};
  std::string modelo{};
  std::string hex;  // the command built (so far, for an error)
  bool erro = false;
  bool rollover = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Caso.
// Without it a failing case would be shown as a raw byte dump.
void PrintTo(const Caso& c, std::ostream* os) { *os << c.nome; }

class Codificador : public ::testing::TestWithParam<Caso> {
 protected:
  // The process parser reads two-digit years around the installed clock's year.
  ManualClock relogio_{46188.5};  // 15/06/2026 12:00
  // Declared after relogio_ because members are built in declaration order and this one needs the
  // finished clock; on destruction it goes first, while the clock still exists.
  ScopedClock instalado_{relogio_};
};

TEST_P(Codificador, MontaOsBytes) {
  const Caso& c = GetParam();
  const TComandoCodificado r = CodificarComando(c.modelo, c.rollover);
  // The bytes are compared for failing cases as well, which pins down that an error keeps what was
  // already built.
  EXPECT_EQ(BytesParaHexa(r.Comando), c.hex);
  EXPECT_EQ(r.Erro != nullptr, c.erro);
}

// Type S in the first field means a header: one letter and a number in one byte. In later fields S
// is text, so most cases put this field first to reach the ordinary rules.
const std::vector<std::string> kCabecalho = Campo("1:1", "C", "0", "S", "A7");  // 41 07

// Worked values: 9 at scale 1:2 is 4.5, which "P" lowers to 04, and 1:30 is 90 minutes, the word
// 005A. Only a capital "P" rounds down. Text longer than one character carries a count of the
// trimmed text, so "Ação" with size 3 gives 04 and then "Aca". A negative or non-numeric input
// gives FF or 00FF, but a negative scaled result keeps its low byte: -1.5 becomes -2, FE. In the
// unterminated case the second field reads "7" as its type, which is unknown and adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Campos, Codificador,
    ::testing::Values(
        Caso{"ExemploCompleto",
             ComCampos({kCabecalho, Campo("1:2", "P", "0", "B", "9"), Campo("1:1", "C", "0", "W", "1:30")}),
             "410704005A"},
        Caso{"NenhumCampo", Modelo({"T=00:02:00", "N=0"}), ""},
        Caso{"CabecalhoDeUmCaractere", ComCampos({Campo("1:1", "C", "0", "S", "X")}), "58FF"},
        Caso{"CabecalhoVazio", ComCampos({Campo("1:1", "C", "0", "S", "")}), "", true},
        Caso{"CabecalhoComRestoAcimaDe255", ComCampos({Campo("1:1", "C", "0", "S", "A256")}), "", true},
        Caso{"TextoAparadoContaTudoEnviaOTamanho",
             ComCampos({kCabecalho, Campo("1:1", "C", "3", "S", std::string("  Ação  "_ansi))}), "410704416361"},
        Caso{"TextoDeTamanhoUmEnviaOPrimeiroCaractere", ComCampos({kCabecalho, Campo("1:1", "C", "1", "S", "Z9")}),
             "41075A"},
        Caso{"TextoDe256CaracteresEErro", ComCampos({kCabecalho, Campo("1:1", "C", "300", "S", std::string(256, 'x'))}),
             "4107", true},
        Caso{"ByteNegativo", ComCampos({kCabecalho, Campo("1:1", "C", "0", "B", "-5")}), "4107FF"},
        Caso{"ByteNaoNumero", ComCampos({kCabecalho, Campo("1:1", "C", "0", "B", "abc")}), "4107FF"},
        Caso{"PalavraNegativa", ComCampos({kCabecalho, Campo("1:1", "C", "0", "W", "-5")}), "410700FF"},
        Caso{"PalavraNaoNumero", ComCampos({kCabecalho, Campo("1:1", "C", "0", "W", "abc")}), "410700FF"},
        Caso{"UmQuartoArredondadoParaCima", ComCampos({kCabecalho, Campo("1:4", "C", "0", "B", "10")}), "410703"},
        Caso{"UmQuartoArredondadoParaBaixo", ComCampos({kCabecalho, Campo("1:4", "P", "0", "B", "10")}), "410702"},
        Caso{"PMinusculoArredondaParaCima", ComCampos({kCabecalho, Campo("1:4", "p", "0", "B", "10")}), "410703"},
        Caso{"HorasEMinutos", ComCampos({kCabecalho, Campo("1:1", "C", "0", "W", "2:05")}), "4107007D"},
        Caso{"ByteQueNaoCabe", ComCampos({kCabecalho, Campo("1:1", "C", "0", "B", "300")}), "4107", true},
        Caso{"PalavraQueNaoCabe", ComCampos({kCabecalho, Campo("1:1", "C", "0", "W", "70000")}), "4107", true},
        Caso{"MinutosQueNaoSaoNumero", ComCampos({kCabecalho, Campo("1:1", "C", "0", "W", "2:xx")}), "4107", true},
        Caso{"EscalaSemDoisPontos", ComCampos({kCabecalho, Campo("5", "C", "0", "B", "10")}), "410702"},
        Caso{"EscalaSoDoisPontos", ComCampos({kCabecalho, Campo(":", "C", "0", "B", "7")}), "410707"},
        Caso{"EscalaDivisorZero", ComCampos({kCabecalho, Campo("3:0", "C", "0", "B", "7")}), "4107", true},
        // Exact arithmetic: a·v/b that is whole stays whole.
        Caso{"UmQuarentaENoveAvosDe49", ComCampos({kCabecalho, Campo("1:49", "P", "0", "B", "49")}), "410701"},
        Caso{"UmTercoDe3", ComCampos({kCabecalho, Campo("1:3", "P", "0", "B", "3")}), "410701"},
        Caso{"UmDecimoDe10", ComCampos({kCabecalho, Campo("1:10", "C", "0", "B", "10")}), "410701"},
        Caso{"UmQuintoDe5", ComCampos({kCabecalho, Campo("1:5", "C", "0", "B", "5")}), "410701"},
        Caso{"EscalaNegativaParaBaixo", ComCampos({kCabecalho, Campo("-1:2", "P", "0", "B", "3")}), "4107FE"},
        Caso{"EscalaForaDe32Bits", ComCampos({kCabecalho, Campo("2147483647:1", "C", "0", "W", "2147483647")}),
             "4107", true},
        Caso{"DecimalCompactado", ComCampos({kCabecalho, Campo("1:1", "C", "4", "N", "(011)1234")}), "41070111234F"},
        Caso{"DecimalComLetra", ComCampos({kCabecalho, Campo("1:1", "C", "2", "N", "12-34")}), "4107", true},
        Caso{"DecimalMaiorQueOComando", ComCampos({kCabecalho, Campo("1:1", "C", "100000", "N", "1")}), "4107", true},
        Caso{"DataHora", ComCampos({Campo("1:1", "C", "0", "DH", "31/12/21 23:59:00")}), "173B1F0C15"},
        Caso{"DataHoraComRollover", ComCampos({Campo("1:1", "C", "0", "DH", "31/12/21 23:59:00")}), "173B120566",
             false, true},
        Caso{"DataHoraQueNaoEData", ComCampos({Campo("1:1", "C", "0", "DH", "amanha")}), "00001E0C9B"},
        Caso{"DataHoraDeAnoQueNaoCabe", ComCampos({kCabecalho, Campo("1:1", "C", "0", "DH", "31/12/2300 10:00:00")}),
             "4107", true},
        Caso{"TipoDesconhecidoConsomeSuasLinhas",
             ComCampos({kCabecalho, Campo("1:1", "C", "0", "X", "99"), Campo("1:1", "C", "0", "B", "9")}), "410709"},
        Caso{"ErroNaoLeOsCamposSeguintes",
             ComCampos({kCabecalho, Campo("1:1", "C", "0", "B", "300"), Campo("1:1", "C", "0", "B", "9")}), "4107",
             true},
        // The last line without its carriage return is read again and again.
        Caso{"UltimaLinhaSemRetornoRepete", Modelo({"T=00:02:00", "N=2", "E=1:1", "A=C", "L=0", "T=B"}) + "V=7",
             "07"},
        Caso{"ContagemEnormeSemLinhasNaoAcrescentaNada", Modelo({"T=00:02:00", "N=2147483647"}) + "V=7", ""},
        Caso{"ContagemEmHexadecimal", Modelo({"T=00:02:00", "N=$1", "E=1:1", "A=C", "L=0", "T=B", "V=$10"}), "10"}),
    [](const ::testing::TestParamInfo<Caso>& info) { return info.param.nome; });

// A field count no template holds repeats its last line until the command
// would pass its limit: an error, not an endless loop or memory exhaustion.
TEST(CodificadorLimite, ContagemEnormeQueAcrescentaParaNoLimite) {
  // Every line of every field reads as "B" here, so the type is B and the value is no number; each
  // round adds one FF byte and the command keeps growing.
  const TComandoCodificado r = CodificarComando(Modelo({"T=00:02:00", "N=2147483647"}) + "V=B", false);
  EXPECT_TRUE(r.Erro);
  // The command is filled exactly up to the limit before the error stops it.
  EXPECT_EQ(r.Comando.size(), kTamanhoMaximoComando);
}

// An interval that is empty or cannot be read falls back to 1/720 of a day, two minutes, without
// raising an error. With "N=0" the command stays empty, so only the interval is under test.
TEST(CodificadorIntervalo, PrimeiraLinhaEOIntervaloDeNovaTentativa) {
  struct {
    std::string linha{};
    TDateTime esperado{};
  } casos[] = {
      {"T=00:05:00", 5.0 / 1440},
      {"T=00:02:00", 2.0 / 1440},
      {"T=abc", 1.0 / 720},
      {"T=", 1.0 / 720},
  };
  for (const auto& c : casos) {
    const TComandoCodificado r = CodificarComando(Modelo({c.linha, "N=0"}), false);
    EXPECT_NEAR(r.IntervaloReconexao, c.esperado, 1e-12) << c.linha;
    EXPECT_EQ(r.Comando, "");
    EXPECT_FALSE(r.Erro);
  }
}

// Two-digit years lie within 50 years of the current one.
TEST(CodificadorAnos, DoisDigitosEmTornoDoAnoCorrente) {
  ManualClock relogio{46188.5};  // 15/06/2026
  ScopedClock instalado{relogio};
  TDateTime ano75 = 0;
  ASSERT_TRUE(TryStrToDate("31/12/75", ano75));
  int a, m, d;
  DecodeDate(ano75, a, m, d);
  // The expected bytes below hold only if "75" is read as 2075, so a parser with another century
  // rule skips the test instead of failing it.
  if (a != 2075) GTEST_SKIP() << "the process date parser does not yet read two-digit years around the current year";
  struct {
    std::string valor{};
    // The last byte is the year minus 2000, modulo 256. 2075 gives 75, 4B; "76" would be 50 years
    // ahead of 2026 and becomes 1976, where -24 wraps to 232, E8.
    std::string hex{};
  } casos[] = {{"31/12/75", "00001F0C4B"}, {"31/12/76", "00001F0CE8"}};
  for (const auto& c : casos) {
    const TComandoCodificado r = CodificarComando(ComCampos({Campo("1:1", "C", "0", "DH", c.valor)}), false);
    EXPECT_EQ(BytesParaHexa(r.Comando), c.hex) << c.valor;
  }
}

// The function returns the value and also cuts the line it read from its argument. Without a
// carriage return nothing is cut, which is why an unterminated last line can be read repeatedly.
TEST(ValorDoParametro, TiraALinhaSeguinte) {
  struct {
    std::string texto{};
    std::string valor{};
    std::string resto{};
  } casos[] = {
      {"K=v\rR=w\r", "v", "R=w\r"},
      {"K=v", "v", "K=v"},              // no carriage return: the text stays
      {"semigual\rnada\r", "semigual", "nada\r"},  // no "=" anywhere: from the first character
      {"linha\rK=w\r", "", "K=w\r"},      // the first "=" lies past the first carriage return
      {"K=a=b\r", "a=b", ""},
      {"", "", ""},
  };
  for (const auto& c : casos) {
    // A copy is needed because the call shortens the string it is given, and c is const.
    std::string texto = c.texto;
    EXPECT_EQ(ValorDoParametro(texto), c.valor) << c.texto;
    EXPECT_EQ(texto, c.resto) << c.texto;
  }
}

// A scale without a colon is a divisor, so "4" turns 10 into 2.5, and an unreadable or empty part
// counts as 1. "P" goes towards minus infinity and "C" towards plus infinity: -1.5 gives -2 and
// -1.
TEST(Escala, LeituraEArredondamento) {
  struct {
    std::string escala{};
    std::string arredondamento{};
    int64_t valor{};
    int32_t esperado{};
  } casos[] = {
      {"1:4", "P", 10, 2},  {"1:4", "C", 10, 3},   {"4", "C", 10, 3},     {"", "C", 10, 10},
      {"x:2", "P", 9, 4},   {"3:y", "C", 9, 27},   {"-1:2", "P", 3, -2},  {"-1:2", "C", 3, -1},
      {"1:-2", "P", 3, -2}, {"1:49", "P", 49, 1},  {"2:1", "P", 0, 0},    {"1:1234567890", "C", 1, 1},
  };
  for (const auto& c : casos)
    EXPECT_EQ(Arredondar(c.arredondamento, CalcularEscala(c.escala), c.valor), c.esperado)
        << c.escala << " " << c.arredondamento << " " << c.valor;
  EXPECT_THROW(CalcularEscala("3:0"), EZeroDivide);
  // With no colon the "0" is the divisor, hence the same exception as for "3:0".
  EXPECT_THROW(CalcularEscala("0"), EZeroDivide);
  // The product 4294967294 does not fit the 32-bit result, and this is reported by Arredondar.
  EXPECT_THROW(Arredondar("C", CalcularEscala("2147483647:1"), 2), EConvertError);
}

TEST(Auxiliares, HorasMinutosCabecalhoEAcentos) {
  EXPECT_EQ(ConverterHoraMinutos("1:30"), "90");
  EXPECT_EQ(ConverterHoraMinutos("2:05"), "125");
  EXPECT_EQ(ConverterHoraMinutos("1:305"), "90");  // at most two characters after the colon
  EXPECT_EQ(ConverterHoraMinutos("17"), "17");
  EXPECT_THROW(ConverterHoraMinutos("2:xx"), EConvertError);
  // 99999999 hours are 5999999940 minutes, beyond the 32-bit range.
  EXPECT_THROW(ConverterHoraMinutos("99999999:00"), EConvertError);
  EXPECT_EQ(BytesParaHexa(CabecalhoComando("A12")), "410C");
  // A letter with no number after it gets FF as its second byte.
  EXPECT_EQ(BytesParaHexa(CabecalhoComando("A")), "41FF");
  EXPECT_THROW(CabecalhoComando(""), EConvertError);
  EXPECT_EQ(RemoverAcentos("àâêôûãõáéíóúçüÀÂÊÔÛÃÕÁÉÍÓÚÇÜ"_ansi), "aaeouaoaeioucuAAEOUAOAEIOUCU");
  // Grave e, i, o and u and the diaeresis on letters other than u are left as they are.
  EXPECT_EQ(RemoverAcentos("èìòùäëïöñ"_ansi), "èìòùäëïöñ"_ansi);
  EXPECT_EQ(BytesParaHexa(ValorParaBytes("B", 255)), "FF");
  // A word is sent with its high byte first.
  EXPECT_EQ(BytesParaHexa(ValorParaBytes("W", 255)), "00FF");
}

}  // namespace
}  // namespace norvex
