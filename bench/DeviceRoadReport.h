#pragma once

// What the device-road benchmark prints and writes: each round of the table
// as it ends (and as a CSV line), the table of the medians (and its CSV),
// and the figures of the cases after the table (and their CSV, one figure a
// line).
#include <cstdio>
#include <string>
#include <vector>

#include "DeviceRoadCases.h"

namespace norvex::bench {

// A row of the table: the rounds it kept.
struct Linha {
  Caso caso;
  std::vector<Resultado> eco, servidor;
  std::vector<Custo> custo;
};

// The rounds of the table, one CSV line per road and round (nothing written
// when the path is empty).
class ArquivoRodadas {
 public:
  explicit ArquivoRodadas(const std::string& caminho);
  ~ArquivoRodadas();
  ArquivoRodadas(const ArquivoRodadas&) = delete;
  ArquivoRodadas& operator=(const ArquivoRodadas&) = delete;
  void Escrever(const Caso& caso, int rodada, const Resultado& eco, const Resultado& servidor, const Custo& custo);

 private:
  std::FILE* arquivo_ = nullptr;
};

// A round as it ends (round -1: the warm-up): its line, and the missing
// numbers of a road that did not report every message once (on standard
// error). Whether both roads were correct.
bool ImprimirRodada(const Caso& caso, int rodada, const Resultado& eco, const Resultado& servidor);

// The table of the rows' medians, and the same as CSV when resumo is given.
void ImprimirTabela(const std::vector<Linha>& linhas, int rodadas, const std::string& resumo);

// The figures of the cases after the table, one CSV line each (nothing
// written when the path is empty).
class Figuras {
 public:
  explicit Figuras(const std::string& caminho);
  ~Figuras();
  Figuras(const Figuras&) = delete;
  Figuras& operator=(const Figuras&) = delete;
  void operator()(const char* caso, const char* nome, double valor, const char* unidade);

 private:
  std::FILE* arquivo_ = nullptr;
};

void ImprimirBaixa(Figuras& figura, const char* caso, const Baixa& b);
void ImprimirComandos(Figuras& figura, const Comandos& c);
void ImprimirTandrel(Figuras& figura, const Caso& caso, const Resultado& eco, const Resultado& r, const Custo& custo);
void ImprimirBacklog(Figuras& figura, const Backlog& b);

}  // namespace norvex::bench
