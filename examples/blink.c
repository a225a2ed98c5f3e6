/* Toggles PB0 twice a second and reports a counter on UART0 at 9600 baud
 * ("count 1", "count 2", ...). Built for the board's 16 MHz crystal. */
#include <avr/io.h>
#include <stdint.h>
#include <stdio.h>

#ifndef F_CPU
#define F_CPU 16000000UL
#endif
#define BAUD 9600
#include <util/delay.h>
#include <util/setbaud.h>

static int uart_putchar(char c, FILE* stream) {
  (void)stream;
  while (!(UCSR0A & _BV(UDRE0))) {
  }
  UDR0 = (uint8_t)c;
  return 0;
}

static FILE uart_out = FDEV_SETUP_STREAM(uart_putchar, NULL, _FDEV_SETUP_WRITE);

int main(void) {
  UBRR0H = UBRRH_VALUE;
  UBRR0L = UBRRL_VALUE;
#if USE_2X
  UCSR0A |= _BV(U2X0);
#endif
  UCSR0B = _BV(TXEN0);
  UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
  DDRB |= _BV(PB0);
  for (uint16_t count = 1;; ++count) {
    PORTB ^= _BV(PB0);
    fprintf(&uart_out, "count %u\r\n", count);
    _delay_ms(500);
  }
}
