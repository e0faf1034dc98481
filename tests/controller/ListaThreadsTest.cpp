// The registry's list of command threads: after any run of entries,
// removals and re-indexings, an entry's position is its index among the
// entries in entry order, and the indexes by device, by code and by thread
// reach exactly the entries that hold that key, in entry order; across the
// growth of the position tree and the list's compaction as well.
#include "controller/uListaThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ComandosTestSupport.h"

namespace norvex {
namespace {

// One step of a case; Numero names a thread by the order of its entry.
struct Passo {
  enum Tipo { Entrar, Retirar, RetirarThread, Reindexar, MarcarAIniciar } tipo;
  int numero = 0;
  std::string serie{};  // Entrar, Reindexar
  int32_t codigo = 0;   // Entrar
  bool aIniciar = false;
};

Passo Entra(const std::string& serie, int32_t codigo, bool aIniciar = false) {
  return {Passo::Entrar, 0, serie, codigo, aIniciar};
}
Passo Sai(int numero) { return {Passo::Retirar, numero}; }
Passo SaiAThread(int numero) { return {Passo::RetirarThread, numero}; }
Passo Reindexa(int numero, const std::string& serie) { return {Passo::Reindexar, numero, serie}; }
Passo Marca(int numero) { return {Passo::MarcarAIniciar, numero}; }

// n entries over `dispositivos` devices and seven codes.
std::vector<Passo> Muitas(int n, int dispositivos) {
  std::vector<Passo> passos;
  for (int i = 0; i < n; ++i) passos.push_back(Entra("d" + std::to_string(i % dispositivos), i % 7));
  return passos;
}
// Removes entries first .. last - 1 whose number leaves `resto` by `modulo`.
std::vector<Passo> Saem(int first, int last, int modulo, int resto) {
  std::vector<Passo> passos;
  for (int i = first; i < last; ++i)
    if (i % modulo == resto) passos.push_back(Sai(i));
  return passos;
}
std::vector<Passo> operator+(std::vector<Passo> a, const std::vector<Passo>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct CasoLista {
  std::string nome{};
  std::vector<Passo> passos{};
};
void PrintTo(const CasoLista& c, std::ostream* os) { *os << c.nome; }

class ListaThreadsTest : public ::testing::TestWithParam<CasoLista> {
 protected:
  // What the list should hold: its entries in entry order.
  struct Esperada {
    std::shared_ptr<TThreadProcessador> thread;
    std::string serie;
    int32_t codigo;
    bool aIniciar;
  };

  std::shared_ptr<TThreadProcessador> NovaThread(const std::string& serie, int32_t codigo) {
    std::shared_ptr<TThreadProcessador> t = controle_->CriarThread("14");
    t->SetNumeroSerie(serie);
    t->SetCodigoComando(codigo);
    return t;
  }

  // The threads at the places, in order.
  std::vector<std::shared_ptr<TThreadProcessador>> Nos(const TListaThreads::Lugares* lugares) const {
    std::vector<std::shared_ptr<TThreadProcessador>> threads;
    if (lugares != nullptr)
      for (size_t lugar : *lugares) threads.push_back(lista_[lugar].thread);
    return threads;
  }
  template <class Chave>
  static std::vector<std::shared_ptr<TThreadProcessador>> Com(const std::vector<Esperada>& esperadas, Chave chave) {
    std::vector<std::shared_ptr<TThreadProcessador>> threads;
    for (const Esperada& e : esperadas)
      if (chave(e)) threads.push_back(e.thread);
    return threads;
  }

  std::shared_ptr<test::ControleTeste> controle_ =
      std::make_shared<test::ControleTeste>("ListaThreadsTest", TAmbienteComandos{});
  TListaThreads lista_;
};

TEST_P(ListaThreadsTest, PosicoesEIndicesSeguemAsEntradas) {
  std::vector<std::shared_ptr<TThreadProcessador>> porNumero;  // every thread entered, by its number
  std::vector<Esperada> esperadas;
  auto esperada = [&](int numero) {
    return std::find_if(esperadas.begin(), esperadas.end(),
                        [&](const Esperada& e) { return e.thread == porNumero[static_cast<size_t>(numero)]; });
  };
  for (const Passo& p : GetParam().passos) {
    switch (p.tipo) {
      case Passo::Entrar: {
        porNumero.push_back(NovaThread(p.serie, p.codigo));
        EXPECT_EQ(lista_.Entrar(porNumero.back(), p.aIniciar), static_cast<int64_t>(esperadas.size()));
        esperadas.push_back({porNumero.back(), p.serie, p.codigo, p.aIniciar});
        break;
      }
      case Passo::Retirar:
        lista_.Retirar(*lista_.LugarDe(porNumero[static_cast<size_t>(p.numero)].get()));
        esperadas.erase(esperada(p.numero));
        break;
      case Passo::RetirarThread: {
        lista_.RetirarThread(porNumero[static_cast<size_t>(p.numero)].get());
        auto it = esperada(p.numero);
        if (it != esperadas.end()) esperadas.erase(it);
        break;
      }
      case Passo::Reindexar:
        lista_.Reindexar(*lista_.LugarDe(porNumero[static_cast<size_t>(p.numero)].get()), p.serie);
        esperada(p.numero)->serie = p.serie;
        break;
      case Passo::MarcarAIniciar:
        lista_.MarcarAIniciar(*lista_.LugarDe(porNumero[static_cast<size_t>(p.numero)].get()));
        esperada(p.numero)->aIniciar = true;
        break;
    }
  }

  ASSERT_EQ(lista_.Ocupados(), esperadas.size());
  std::vector<std::shared_ptr<TThreadProcessador>> emOrdem;
  for (const Esperada& e : esperadas) emOrdem.push_back(e.thread);
  EXPECT_EQ(lista_.Threads(), emOrdem);
  for (size_t k = 0; k < esperadas.size(); ++k) {
    const Esperada& e = esperadas[k];
    const std::optional<size_t> lugar = lista_.LugarDe(e.thread.get());
    ASSERT_TRUE(lugar) << k;
    EXPECT_EQ(lista_.Posicao(*lugar), static_cast<int64_t>(k));
    EXPECT_EQ(lista_[*lugar].serie, e.serie);
    EXPECT_EQ(lista_[*lugar].codigo, e.codigo);
    EXPECT_EQ(lista_[*lugar].aIniciar, e.aIniciar);
    EXPECT_EQ(Nos(lista_.DoDispositivo(e.serie)),
              Com(esperadas, [&](const Esperada& o) { return o.serie == e.serie; }));
    EXPECT_EQ(Nos(lista_.DoCodigo(e.codigo)), Com(esperadas, [&](const Esperada& o) { return o.codigo == e.codigo; }));
  }
  // What left is reached by no index, and a key with no entry left has none.
  for (const auto& t : porNumero) {
    if (!Com(esperadas, [&](const Esperada& o) { return o.thread == t; }).empty()) continue;
    EXPECT_FALSE(lista_.LugarDe(t.get()));
    EXPECT_EQ(lista_.DoDispositivo(t->NumeroSerie()) != nullptr,
              !Com(esperadas, [&](const Esperada& o) { return o.serie == t->NumeroSerie(); }).empty());
    EXPECT_EQ(lista_.DoCodigo(t->CodigoComando()) != nullptr,
              !Com(esperadas, [&](const Esperada& o) { return o.codigo == t->CodigoComando(); }).empty());
  }
  size_t ocupadas = 0;
  for (const TListaThreads::Entrada& e : lista_.Entradas())
    if (e.thread) ++ocupadas;
  EXPECT_EQ(ocupadas, esperadas.size());
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ListaThreadsTest,
    ::testing::Values(
        CasoLista{"Vazia", {}},
        CasoLista{"EmOrdemDeEntrada",
                  {Entra("a", 1), Entra("b", 2), Entra("a", 3, true), Entra("b", 1), Entra("a", 1)}},
        CasoLista{"RetiradasDoInicioDoMeioEDoFim",
                  {Entra("a", 1), Entra("b", 2), Entra("a", 3), Entra("b", 1), Entra("a", 1), Entra("c", 4), Sai(0),
                   Sai(3), Sai(5)}},
        // The last place of a key takes the key with it.
        CasoLista{"UltimaEntradaDeUmaChave", {Entra("a", 1), Entra("b", 2), Entra("a", 2), Sai(1), Sai(2)}},
        CasoLista{"EntradaDepoisDeRetiradas",
                  {Entra("a", 1), Entra("b", 2), Sai(0), Entra("a", 1), Sai(1), Entra("c", 3)}},
        // The position tree grows past its first capacities (64, 128, 256).
        CasoLista{"ArvoreCresce", Muitas(300, 5) + Saem(0, 300, 4, 1)},
        // More holes than entries, and more than 256: the list is compacted,
        // then grows and loses entries again.
        CasoLista{"Compactacao", Muitas(700, 9) + Saem(0, 700, 5, 0) + Saem(0, 700, 5, 1) + Saem(0, 700, 5, 2) +
                                     Saem(0, 700, 5, 3) + Muitas(40, 3) + Saem(700, 740, 2, 0)},
        // A download's first packet gives its serial number: the entry moves
        // to that device's places, in entry order among them.
        CasoLista{"Reindexar",
                  {Entra("b", 1), Entra("", 2), Entra("b", 3), Entra("", 4), Reindexa(1, "b"), Reindexa(3, "c")}},
        CasoLista{"ReindexarNoMesmo", {Entra("a", 1), Entra("a", 2), Reindexa(0, "a")}},
        CasoLista{"ReindexarDepoisDaCompactacao", Muitas(600, 4) + Saem(0, 600, 3, 0) + Saem(0, 600, 3, 1) +
                                                      std::vector<Passo>{Reindexa(599, "d1"), Reindexa(2, "novo")}},
        CasoLista{"MarcarAIniciar", {Entra("a", 1), Entra("a", 2, true), Marca(0)}},
        CasoLista{"RetirarThreadSemEntrada",
                  {Entra("a", 1), Entra("b", 2), SaiAThread(0), SaiAThread(0), SaiAThread(1)}}),
    [](const ::testing::TestParamInfo<CasoLista>& info) { return info.param.nome; });

}  // namespace
}  // namespace norvex
