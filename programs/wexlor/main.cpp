// Wexlor: the device server of the serial devices.
#include "controller/ProgramaServidor.h"
#include "window/AplicacaoQt.h"
#include "editions/serial/SerialServices.h"

int main(int argc, char** argv) {
  return norvex::ExecutarPrograma(norvex::serial::ProgramaWexlor(), norvex::ArgumentosDoPrograma(argc, argv),
                                  norvex::janela::FabricaAplicacaoQt());
}
