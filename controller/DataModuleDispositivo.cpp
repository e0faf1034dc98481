/*
 * Builds the data module of one device and points its logger at a folder named after the serial
 * number. Criar runs the sequence: make the module, run its creation step, then set the folder and
 * take the main logger's level. The constructor's logger settings hold until those steps replace
 * them. The folder name is escaped byte by byte, and shortened with a hash when it grows too long.
 */
#include "controller/DataModuleDispositivo.h"

#include "platform/Text.h"

namespace norvex {

namespace {

constexpr size_t kNomePastaMaximo = 200;
// 191 kept bytes, "~" and 8 hash digits add up to the 200 of kNomePastaMaximo.
constexpr size_t kNomePastaCorte = 191;

uint32_t Fnv1a32(std::string_view texto) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : texto) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

bool ByteMantido(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// "%" is itself escaped, so serial "A/1" gives "A%2F1" while serial "A%2F1" gives "A%252F1", and
// the lone "%" of an empty serial matches no other name.
std::string NomePasta(std::string_view NumeroSerie) {
  if (NumeroSerie.empty()) return "%";
  if (NumeroSerie == ".") return "%2E";
  if (NumeroSerie == "..") return "%2E%2E";
  std::string nome;
  for (unsigned char c : NumeroSerie) {
    if (ByteMantido(c)) {
      nome += static_cast<char>(c);
    } else {
      nome += '%';
      nome += IntToHex(c, 2);
    }
  }
  // The hash covers the raw serial, so long serials that share their first 191 escaped bytes still
  // differ by their hash digits.
  if (nome.size() > kNomePastaMaximo)
    nome = nome.substr(0, kNomePastaCorte) + "~" + IntToHex(Fnv1a32(NumeroSerie), 8);
  return nome;
}

}  // namespace

std::string PastaLogDispositivo(std::string_view NumeroSerie) { return "Logs/QuadrelAVLS/" + NomePasta(NumeroSerie); }

TDMDispositivo::TDMDispositivo(TNorvexLogger::Ambiente Ambiente)
    : Logger_(std::make_shared<TNorvexLogger>(std::move(Ambiente))) {
  Logger_->SetMaximoLinhasTela(1000);
  Logger_->SetLogLevel(stWarning);
  Logger_->SetPrefixo("logDMDispositivo_");
  Logger_->SetMultiThread(true);
  Logger_->SetMaximoDias(60);
  Logger_->SetArquivoSoNaEscrita(true);
}

TDMDispositivo::~TDMDispositivo() = default;

std::unique_ptr<TDMDispositivo> TDMDispositivo::Criar(
    const std::function<std::unique_ptr<TDMDispositivo>(const TNorvexLogger::Ambiente&)>& Classe,
    const std::string& NumeroSerie, const std::shared_ptr<const TNorvexLogger>& Principal,
    const TNorvexLogger::Ambiente& Ambiente) {
  std::unique_ptr<TDMDispositivo> modulo = Classe ? Classe(Ambiente) : std::make_unique<TDMDispositivo>(Ambiente);
  modulo->DataModuleCreate();
  // Set after the creation step: a TimerAtualizarLogTimer call made inside that step finds no main
  // logger and leaves the level alone.
  modulo->principal_ = Principal;
  TNorvexLogger& logger = *modulo->Logger_;
  logger.SetDiretorio(PastaLogDispositivo(NumeroSerie));
  logger.IniciarRotina("Iniciando Servidores", false, true, stDebug);
  // Replaces a level chosen by the creation step; with a null Principal that level stays.
  modulo->TimerAtualizarLogTimer();
  logger.FinalizarRotina(false, stDebug);
  // No timer on a worker thread: the logger itself takes the level again
  // before a line once the interval has passed.
  if (Principal) logger.CopiarNivelDe(Principal, kIntervaloAtualizarLogMs);
  return modulo;
}

void TDMDispositivo::TimerAtualizarLogTimer() {
  if (principal_) Logger_->SetLogLevel(principal_->LogLevel());
}

}  // namespace norvex
