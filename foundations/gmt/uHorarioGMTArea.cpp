/*
 * Decides which time-zone value applies to a vehicle's message, given its instant and position.
 * Create copies a configuration into an object of its own, turning each zone into one with a ready
 * polygon and indexing the vehicles by serial number. GMTAplicado then goes from the vehicle to
 * its company and on to the company's zones, and the first rule that fits gives the result. The
 * server's value stands in when the vehicle or the company is unknown, the company's default when
 * no zone fits.
 */
#include "foundations/gmt/uHorarioGMTArea.h"

#include <vector>

#include "foundations/ConstantesQuadrel.h"
#include "foundations/NorvexLogger.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Win1252.h"

namespace norvex {

using namespace norvex::literals;
using contracts::device::ListaFusos;
using contracts::device::TEmpresaFusoHorario;
using contracts::device::TFusos;
using contracts::device::TGMT;
using contracts::device::TPontoLatLon;
using contracts::device::TVeiculoFusoHorario;

namespace {

// A list slot may hold no record; copying from or searching one is refused
// instead of reading through it.
template <class T>
T& Elemento(T* item, const char* lista, int index) {
  if (item == nullptr) throw EInvalidOperation(Format("%s[%d] ausente", {lista, index}));
  return *item;
}

}  // namespace

// The polygon is built once, from the copied points. ContemPonto asks the polygon and not the
// list, so points changed later do not move the area.
TFusosArea::TFusosArea(const TFusos& Origem) {
  SetDataHoraInicio(Origem.DataHoraInicio());
  SetDataHoraFim(Origem.DataHoraFim());
  SetFuso(Origem.Fuso());
  GetListaPontos()->Assign(Origem.GetListaPontos());

  const auto& pontos = *GetListaPontos();
  std::vector<GPontoMicrograus> vertices;
  vertices.reserve(static_cast<size_t>(pontos.GetCount()));
  for (int i = 0; i < pontos.GetCount(); ++i) {
    const TPontoLatLon& p = Elemento(pontos.GetItems(i), "ListaPontos", i);
    vertices.push_back({p.Latitude(), p.Longitude()});
  }
  poligono_ = GPolygon(vertices, "");
}

std::unique_ptr<TFusosArea> TFusosArea::Create(const TFusos& Origem) { return std::make_unique<TFusosArea>(Origem); }

bool TFusosArea::ContemPonto(int32_t Latitude, int32_t Longitude) const {
  // Positions come in millionths of a degree: -23550520 becomes -23.55052. The divisor is a double
  // because an integer division would drop the fraction.
  return poligono_.Contains(GLatLng{Latitude / 1000000.0, Longitude / 1000000.0, 0, 0, ""});
}

// Logger may be nullptr; it is kept as a plain pointer and used by each GMTAplicado, so it must
// outlive the result. An empty company, zone or point slot in Origem raises EInvalidOperation and
// no object is returned.
std::unique_ptr<THorarioGMTArea> THorarioGMTArea::Create(const TGMT& Origem, int16_t FusoServidor,
                                                         TNorvexLogger* Logger) {
  auto area = std::make_unique<THorarioGMTArea>();
  area->logger_ = Logger;
  area->fusoServidor_ = FusoServidor;

  // The list's own deep copy: a missing vehicle becomes a fresh, empty one.
  area->GetListaVeiculos()->Assign(Origem.GetListaVeiculos());

  const auto& empresasOrigem = *Origem.GetListaEmpresas();
  auto& empresas = *area->GetListaEmpresas();
  for (int i = 0; i < empresasOrigem.GetCount(); ++i) {
    const TEmpresaFusoHorario& origem = Elemento(empresasOrigem.GetItems(i), "ListaEmpresas", i);
    TEmpresaFusoHorario& empresa = *empresas.Add();
    empresa.SetCodigo(origem.Codigo());
    empresa.SetFusoDefault(origem.FusoDefault());
    const ListaFusos& fusosOrigem = *origem.GetFusos();
    ListaFusos& fusos = *empresa.GetFusos();
    // Zones are rebuilt one by one, not assigned as a list, because GMTAplicado casts each of them
    // to TFusosArea.
    for (int j = 0; j < fusosOrigem.GetCount(); ++j)
      fusos.Add(TFusosArea::Create(Elemento(fusosOrigem.GetItems(j), "Fusos", j)));
  }
  // The first of a serial number is the one a look-up finds.
  const auto& veiculos = *area->GetListaVeiculos();
  area->posicaoVeiculo_.reserve(static_cast<size_t>(veiculos.GetCount()));
  for (int i = 0; i < veiculos.GetCount(); ++i) {
    const TVeiculoFusoHorario* v = veiculos.GetItems(i);
    if (v == nullptr) {
      // An empty slot: look-ups walk the list and meet it as before.
      area->posicaoVeiculo_.clear();
      return area;
    }
    // emplace leaves a key already there alone: with one serial number at positions 2 and 5 the
    // index keeps 2, the same vehicle a walk from the start would find.
    area->posicaoVeiculo_.emplace(v->NumeroSerie(), i);
  }
  // Set last, once the index covers the whole list; GMTAplicado compares it with the list's count
  // before it uses the index.
  area->veiculosIndexados_ = veiculos.GetCount();
  return area;
}

// Going through Create gives the clone its own polygons and index; only the logger is shared.
std::unique_ptr<THorarioGMTArea> THorarioGMTArea::Clonar(const THorarioGMTArea& Origem) {
  return Create(Origem, Origem.fusoServidor_, Origem.logger_);
}

int32_t THorarioGMTArea::GMTAplicado(const std::string& NumeroSerie, TDateTime DataHora, int32_t Latitude,
                                     int32_t Longitude, uint8_t Tipo) const {
  const std::string tipo = NomeTipoMensagem(Tipo);
  const std::string instante = FormatDateTime("dd.mm.yy hh:nn:ss", DataHora);
  // The degrees serve the log lines only; the zone test gets the integers as they came.
  const double lat = Latitude / 1000000.0;
  const double lng = Longitude / 1000000.0;
  auto registrar = [this](std::string_view formato, std::initializer_list<FormatArg> args, TLogLevel nivel) {
    if (logger_ != nullptr) logger_->LogFmt(formato, args, true, nivel);
  };

  const TVeiculoFusoHorario* veiculo = nullptr;
  const auto& veiculos = *GetListaVeiculos();
  // A vehicle added or removed since Create makes the counts differ, and the list is then walked
  // instead.
  if (veiculosIndexados_ == veiculos.GetCount()) {
    if (const auto it = posicaoVeiculo_.find(NumeroSerie); it != posicaoVeiculo_.end())
      veiculo = &Elemento(veiculos.GetItems(it->second), "ListaVeiculos", it->second);
  } else {
    for (int i = 0; i < veiculos.GetCount() && veiculo == nullptr; ++i) {
      const TVeiculoFusoHorario& v = Elemento(veiculos.GetItems(i), "ListaVeiculos", i);
      if (v.NumeroSerie() == NumeroSerie) veiculo = &v;
    }
  }
  if (veiculo == nullptr) {
    const int32_t fuso = fusoServidor_;
    registrar("[%s] THorarioGMTArea.GMTAplicado[%s] VEÍCULO NÃO ENCONTRADO -> [] às %s [%6.6f %6.6f] = %d "
              "<Fuso Horário Padrão Servidor>"_ansi,
              {NumeroSerie, tipo, instante, lat, lng, fuso}, stError);
    return fuso;
  }

  if (veiculo->UsarGMTOperacao()) {
    // Both bounds are excluded: with summer time from 45000 to 45100, an instant of exactly 45000
    // still gets the official value and 45000.5 the summer one.
    const bool verao = veiculo->HorarioVeraoInicioAVL() < DataHora && DataHora < veiculo->HorarioVeraoFimAVL();
    const int32_t fuso = verao ? veiculo->FusoHorarioVerao() : veiculo->FusoHorarioOficial();
    registrar("[%s] THorarioGMTArea.GMTAplicado[%s] OPERAÇÃO -> [%s] às %s [%6.6f %6.6f] = %d"_ansi,
              {NumeroSerie, tipo, NumeroSerie, instante, lat, lng, fuso}, stWarning);
    // Returns before the company is looked up, so a vehicle with its own values needs no known
    // company and ignores the map zones.
    return fuso;
  }

  const TEmpresaFusoHorario* empresa = nullptr;
  const auto& empresas = *GetListaEmpresas();
  for (int i = 0; i < empresas.GetCount() && empresa == nullptr; ++i) {
    const TEmpresaFusoHorario& e = Elemento(empresas.GetItems(i), "ListaEmpresas", i);
    if (e.Codigo() == veiculo->CodigoEmpresa()) empresa = &e;
  }
  if (empresa == nullptr) {
    const int32_t fuso = fusoServidor_;
    registrar("[%s] THorarioGMTArea.GMTAplicado[%s] EMPRESA NÃO ENCONTRADA: [%d] -> [%s] às %s [%6.6f %6.6f] = %d "
              "<Fuso Horário Padrão Servidor>"_ansi,
              {NumeroSerie, tipo, veiculo->CodigoEmpresa(), NumeroSerie, instante, lat, lng, fuso}, stError);
    return fuso;
  }

  const ListaFusos& fusos = *empresa->GetFusos();
  for (int i = 0; i < fusos.GetCount(); ++i) {
    const auto& zona = contracts::ContractCast<TFusosArea>(Elemento(fusos.GetItems(i), "Fusos", i));
    const bool naJanela = zona.DataHoraInicio() < DataHora && DataHora < zona.DataHoraFim();
    // A start of 0 means no time window, whatever the end holds: with start 0 and end 45000, an
    // instant of 46000 still passes and the polygon alone decides. The polygon is asked only after
    // the time fits. Where zones overlap, the first in the list wins, so their order matters.
    if ((naJanela || zona.DataHoraInicio() == 0) && zona.ContemPonto(Latitude, Longitude)) {
      registrar("[%s] THorarioGMTArea.GMTAplicado[%s] MAPA -> [%s] às %s [%6.6f %6.6f] = %d"_ansi,
                {NumeroSerie, tipo, NumeroSerie, instante, lat, lng, zona.Fuso()}, stError);
      return zona.Fuso();
    }
  }

  registrar("[%s] THorarioGMTArea.GMTAplicado[%s] DEFAULT EMPRESA -> [%s] às %s [%6.6f %6.6f] = %d"_ansi,
            {NumeroSerie, tipo, NumeroSerie, instante, lat, lng, empresa->FusoDefault()}, stError);
  // Also the result for a company with no zones at all.
  return empresa->FusoDefault();
}

std::string THorarioGMTArea::Resumo() const {
  // The precision pads to two digits and cuts nothing: 3 and 120 give "03 Empresas e 120
  // Veículos".
  return Format("%.2d Empresas e %.2d Veículos"_ansi, {GetListaEmpresas()->GetCount(), GetListaVeiculos()->GetCount()});
}

}  // namespace norvex
