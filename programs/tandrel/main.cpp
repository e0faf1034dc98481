// Tandrel: the device server of the passenger counters.
#include "controller/ProgramaServidor.h"
#include "window/AplicacaoQt.h"
#include "editions/apc/APCServices.h"

int main(int argc, char** argv) {
  return norvex::ExecutarPrograma(norvex::apc::ProgramaTandrel(), norvex::ArgumentosDoPrograma(argc, argv),
                                  norvex::janela::FabricaAplicacaoQt());
}
