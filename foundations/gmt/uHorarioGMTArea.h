#pragma once

// Which offset in hours applies to a device at a given place and instant:
// THorarioGMTArea holds a deep copy of a received time-zone list in which
// every company zone is a TFusosArea (a zone that owns its polygon), and
// resolves a look-up by the vehicle's own rule, the company's zones, the
// company's default and last the server's own offset.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "contracts/device/DBDispositivos_Intf.h"
#include "foundations/unAreas.h"
#include "platform/DateTime.h"

namespace norvex {

class TNorvexLogger;

class TFusosArea
    : public contracts::ContractSubclass<TFusosArea, contracts::device::TFusos, "TFusosArea"> {
 public:
  TFusosArea() = default;
  // Copies the zone's window, offset and points and builds its polygon.
  explicit TFusosArea(const contracts::device::TFusos& Origem);

  using ContractSubclass::Create;
  static std::unique_ptr<TFusosArea> Create(const contracts::device::TFusos& Origem);

  // The point in microdegrees against the zone's polygon.
  bool ContemPonto(int32_t Latitude, int32_t Longitude) const;
  const GPolygon& Poligono() const { return poligono_; }

 private:
  GPolygon poligono_{{}, ""};
};

class THorarioGMTArea
    : public contracts::ContractSubclass<THorarioGMTArea, contracts::device::TGMT, "THorarioGMTArea"> {
 public:
  THorarioGMTArea() = default;

  // A resolver over a deep copy of Origem. Logger is not owned and may be
  // nullptr (no log lines then). A missing company or zone in Origem's lists
  // raises EInvalidOperation; missing vehicles and points are copied as
  // empty ones, as every list's deep copy does.
  static std::unique_ptr<THorarioGMTArea> Create(const contracts::device::TGMT& Origem, int16_t FusoServidor,
                                                 TNorvexLogger* Logger);
  // An equal resolver, owned by the caller.
  static std::unique_ptr<THorarioGMTArea> Clonar(const THorarioGMTArea& Origem);

  // The offset in hours for the device NumeroSerie at DataHora and the
  // position in microdegrees; Tipo is the message kind named in the log line.
  int32_t GMTAplicado(const std::string& NumeroSerie, TDateTime DataHora, int32_t Latitude, int32_t Longitude,
                      uint8_t Tipo) const;

  // "NN Empresas e NN Veículos".
  std::string Resumo() const;

  TNorvexLogger* Logger() const { return logger_; }
  int16_t FusoServidor() const { return fusoServidor_; }

 private:
  TNorvexLogger* logger_ = nullptr;
  int16_t fusoServidor_ = 0;
  // Where each serial number first appears in the vehicle list, made by
  // Create: a look-up does not walk a list of thousands. Used while the
  // list still has the count it was made with.
  std::unordered_map<std::string, int> posicaoVeiculo_;
  int veiculosIndexados_ = -1;
};

}  // namespace norvex
