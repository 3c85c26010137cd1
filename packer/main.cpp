// morvex-pack: the command line over the packer library.
#include "commands/command_line.hpp"
#include "host/console.hpp"

int main(int argc, char **argv)
{
    morvex::end_cleanly_on_interrupts();
    return morvex::run_command_line(morvex::command_line_arguments(argc, argv));
}
